// The shared library is the static core linked whole; the linker version script
// (libZuvedo.map) keeps only the nine exported functions and four data symbols visible.

#if defined(_WIN32)
// Windows builds: the loader need not call in for every thread the host starts or ends.
// The boundary's per-thread variable, the pointer to the running call's capture folder
// (imagefiles/CaptureFolder.cpp), is a thread_local the runtime looks after by itself. The request parser and its result (reader, obj) are process-wide, which is
// why calls must not overlap (zuvedo.h).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
    return TRUE;
}
#endif
