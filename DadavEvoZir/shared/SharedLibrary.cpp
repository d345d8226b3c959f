// The shared library is the static core linked whole; the linker version script
// keeps only the exported functions and data symbols visible.
