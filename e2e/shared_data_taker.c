// Loaded into every process of a run with LD_PRELOAD: in a process whose
// command line names the program TAKE_SHARED_DATA_IN names (its file name,
// as Wine starts it: "C:\windows\system32\conhost.exe"), it takes the page
// at 0x7ffe0000 before Wine maps Windows' shared user data there, as the
// loader's heap does when it lands on the page. Wine then says "failed to map
// the shared user data" and ends the process with exit status 1.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>

static int names(const char* argument, const char* name)
{
    const char* base = argument;
    for (const char* at = argument; *at; ++at) {
        if (*at == '/' || *at == '\\') {
            base = at + 1;
        }
    }
    return strcasecmp(base, name) == 0;
}

__attribute__((constructor)) static void take_shared_data(void)
{
    const char* name = getenv("TAKE_SHARED_DATA_IN");
    FILE* file = name ? fopen("/proc/self/cmdline", "rb") : NULL;
    if (!file) {
        return;
    }
    char line[4096];
    const size_t length = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[length] = '\0';
    for (size_t at = 0; at < length; at += strlen(line + at) + 1) {
        if (names(line + at, name)) {
            if (mmap((void*)0x7ffe0000, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
                == MAP_FAILED) {
                perror("shared_data_taker: mmap 0x7ffe0000");
            }
            return;
        }
    }
}
