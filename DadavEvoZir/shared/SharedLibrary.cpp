// The shared library is the static core linked whole; the linker version script
// (libZuvedo.map) keeps only the nine exported functions and four data symbols visible.

#if defined(_WIN32)
// Windows builds: the library keeps no per-thread state, so the loader need not call
// in for every thread the host starts or ends.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
