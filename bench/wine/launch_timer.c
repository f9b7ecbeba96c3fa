// Times whole process runs from inside Wine, so that starting the measuring
// process itself is not counted: QueryPerformanceCounter before CreateProcessW
// and after the wait for the process to end.
//
// Usage: launch_timer <variants file> <rounds> <warm-up rounds> <results file>
// The variants file holds one "name<TAB>expected exit code<TAB>command line"
// per line (UTF-8), optionally followed by "<TAB>NAME=VALUE", an environment
// variable set for that variant's runs only. Every round runs each variant once, in file order, so the
// variants are interleaved; warm-up rounds are run first and not recorded.
// The results file gets "round<TAB>name<TAB>microseconds<TAB>exit code" per
// run. Exit status: 0, 1 on a usage or start error, 2 when an exit code was not
// the expected one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define MAX_VARIANTS 16
#define MAX_LINE 4096

struct variant {
    char name[64];
    DWORD expected;
    wchar_t command[MAX_LINE];
    wchar_t variable[MAX_LINE];  // "NAME=VALUE", or empty
};

static int readVariants(const wchar_t* path, struct variant* variants) {
    FILE* file = _wfopen(path, L"rb");
    if (file == NULL) return -1;
    int count = 0;
    char line[MAX_LINE];
    while (count < MAX_VARIANTS && fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        char* expected = strchr(line, '\t');
        char* command = expected != NULL ? strchr(expected + 1, '\t') : NULL;
        if (command == NULL) continue;
        *expected++ = '\0';
        *command++ = '\0';
        char* variable = strchr(command, '\t');
        if (variable != NULL) *variable++ = '\0';
        struct variant* v = &variants[count];
        v->variable[0] = L'\0';
        if (variable != NULL &&
            MultiByteToWideChar(CP_UTF8, 0, variable, -1, v->variable, MAX_LINE) == 0)
            continue;
        snprintf(v->name, sizeof v->name, "%s", line);
        v->expected = (DWORD)strtoul(expected, NULL, 0);
        if (MultiByteToWideChar(CP_UTF8, 0, command, -1, v->command, MAX_LINE) == 0) continue;
        ++count;
    }
    fclose(file);
    return count;
}

// One run: microseconds from just before the start to just after the end.
static int timeRun(const struct variant* v, double ticksPerMicrosecond, double* microseconds,
                   DWORD* exitCode) {
    wchar_t command[MAX_LINE];
    wcscpy(command, v->command);  // CreateProcessW may write to it
    wchar_t name[MAX_LINE];
    wchar_t* value = NULL;
    if (v->variable[0] != L'\0') {
        wcscpy(name, v->variable);
        value = wcschr(name, L'=');
        if (value != NULL) {
            *value++ = L'\0';
            SetEnvironmentVariableW(name, value);
        }
    }
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {0};
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    const BOOL started =
        CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    if (value != NULL) SetEnvironmentVariableW(name, NULL);
    if (!started) return 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    QueryPerformanceCounter(&stop);
    *exitCode = 0xFFFFFFFFu;
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    *microseconds = (double)(stop.QuadPart - start.QuadPart) / ticksPerMicrosecond;
    return 1;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: launch_timer <variants> <rounds> <warm-up> <results>\n");
        return 1;
    }
    static struct variant variants[MAX_VARIANTS];
    const int count = readVariants(argv[1], variants);
    const long rounds = wcstol(argv[2], NULL, 10);
    const long warmUp = wcstol(argv[3], NULL, 10);
    FILE* results = _wfopen(argv[4], L"w");
    if (count <= 0 || rounds <= 0 || warmUp < 0 || results == NULL) {
        fprintf(stderr, "launch_timer: bad variants file, round counts or results file\n");
        return 1;
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ticksPerMicrosecond = (double)frequency.QuadPart / 1e6;

    int status = 0;
    for (long round = -warmUp; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            double microseconds;
            DWORD exitCode;
            if (!timeRun(&variants[i], ticksPerMicrosecond, &microseconds, &exitCode)) {
                fprintf(stderr, "launch_timer: %s does not start (error %lu)\n", variants[i].name,
                        GetLastError());
                fclose(results);
                return 1;
            }
            if (exitCode != variants[i].expected) {
                fprintf(stderr, "launch_timer: %s ended with %lu, expected %lu\n", variants[i].name,
                        exitCode, variants[i].expected);
                status = 2;
            }
            if (round >= 0)
                fprintf(results, "%ld\t%s\t%.1f\t%lu\n", round, variants[i].name, microseconds,
                        exitCode);
        }
    }
    fclose(results);
    return status;
}
