/* A host that links the installed libZuvedo as any C program would: analyse a capture folder. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zuvedo.h>

int main(int argc, char** argv) {
    char* answer = argc == 3 ? getAutoAnalysisFrameDetection(argv[1], "Chemi", NULL, argv[2]) : NULL;
    if (answer == NULL || strcmp(answer, "error") == 0) return 1;
    const int bands = strstr(answer, "\"band_s_x\"") != NULL;
    printf("%s\n", answer);
    free(answer);
    return bands ? 0 : 2;
}
