/* The yardsticks for zentu-run's figures, in plain C against libZentu.so:
 *   start              nothing: the cost of starting with the library loaded
 *   calls PORT         every operation of the check script once, as zentu-run makes them
 *   rounds PORT N      prints the mean getId round trip in microseconds
 *   steps PORT N       setId 001, then N times getId == 001, as a script of those steps
 *   measure RUNS CMD.. runs CMD RUNS times, its output to /dev/null; prints the
 *                      median wall time (ms), the largest resident set (KiB) and
 *                      the median CPU time, user and system (ms) */
#define _GNU_SOURCE
#include "Zentu.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int open_port(const char *port)
{
    char error[ZENTU_TEXT_SIZE];
    if (openCom(error, port) != 0) {
        fprintf(stderr, "%s: %s\n", port, error);
        return 0;
    }
    return 1;
}

static int calls(const char *port)
{
    char text[ZENTU_TEXT_SIZE];
    char event[ZENTU_EVENT_SIZE];
    int ok = open_port(port);
    ok = ok && checkConnectionStatus() && isConnected();
    ok = ok && getVersionInfo(text) > 0 && getOnHook() && getRXLevel(text) > 0;
    ok = ok && setRXLevel(5) && getRXLevel(text) > 0 && getRXMode(text) > 0;
    ok = ok && setRXMode(3) && getRXMode(text) > 0 && getId(text) != 0;
    ok = ok && setId("123") && getId(text) != 0 && testCom(text, "ATI\r\n") > 0;
    ok = ok && dialNumber("12");
    /* waitEvent as the runner does it: ask every 10 ms. */
    double deadline = now_ms() + 3000;
    while (ok && getEvent(event, 100) == 0 && now_ms() < deadline)
        usleep(10000);
    usleep(10000); /* sleep 10 */
    closeCom();
    finalize();
    return ok ? 0 : 1;
}

static int rounds(const char *port, int n)
{
    char text[ZENTU_TEXT_SIZE];
    if (!open_port(port))
        return 1;
    getId(text);
    double start = now_ms();
    for (int i = 0; i < n; ++i)
        if (getId(text) == 0)
            return 1;
    printf("%.1f\n", (now_ms() - start) * 1000.0 / n);
    closeCom();
    finalize();
    return 0;
}

static int steps(const char *port, int n)
{
    char text[ZENTU_TEXT_SIZE];
    if (!open_port(port))
        return 1;
    int ok = setId("001");
    for (int i = 0; ok && i < n; ++i)
        ok = getId(text) != 0 && strcmp(text, "001") == 0;
    closeCom();
    finalize();
    return ok ? 0 : 1;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static int measure(int runs, char **command)
{
    double *times = calloc((size_t)runs, sizeof *times);
    double *cpu = calloc((size_t)runs, sizeof *cpu);
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        double start = now_ms();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execvp(command[0], command);
            _exit(127);
        }
        int status;
        struct rusage usage;
        wait4(pid, &status, 0, &usage);
        times[i] = now_ms() - start;
        cpu[i] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        if (usage.ru_maxrss > rss)
            rss = usage.ru_maxrss;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s: status %d\n", command[0], status);
            return 1;
        }
    }
    qsort(times, (size_t)runs, sizeof *times, by_value);
    qsort(cpu, (size_t)runs, sizeof *cpu, by_value);
    printf("%.2f %ld %.2f\n", times[runs / 2], rss, cpu[runs / 2]);
    free(times);
    free(cpu);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "start") == 0)
        return 0;
    if (argc == 3 && strcmp(argv[1], "calls") == 0)
        return calls(argv[2]);
    if (argc == 4 && strcmp(argv[1], "rounds") == 0)
        return rounds(argv[2], atoi(argv[3]));
    if (argc == 4 && strcmp(argv[1], "steps") == 0)
        return steps(argv[2], atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "measure") == 0)
        return measure(atoi(argv[2]), argv + 3);
    fprintf(stderr, "usage: bench_runner_calls start | calls PORT | rounds PORT N | steps PORT N | "
                    "measure RUNS CMD...\n");
    return 2;
}
