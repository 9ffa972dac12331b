// Times short commands without a shell between: the benchmarks' driver for runs of a few ms.
// Usage: interleave ROUNDS INPUT COMMAND... [:: INPUT COMMAND...]...
// Each round runs every command once, in turn, with standard input from its INPUT ("-": none)
// and its output to /dev/null, after one round not timed. The last command is the anchor. Prints
// in ms the anchor's median, then for each other command its median and the median of its
// per-round ratios to the anchor: the fields of bench/lib.sh's rounds.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most_commands = 8 };

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a;
    double y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int n) {
    qsort(values, (size_t)n, sizeof *values, by_value);
    return values[(n - 1) / 2];
}

// Runs `argv` once with standard input from `input`; its time in ms, or -1 where it did not end
// with status 0.
static double run_once(const char* input, char** argv) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        int in = open(strcmp(input, "-") == 0 ? "/dev/null" : input, O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
}

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 0;
    const char* inputs[most_commands];
    char** commands[most_commands];
    int n = 0;
    for (int i = 2; i < argc && n < most_commands;) {
        inputs[n] = argv[i++];
        commands[n++] = argv + i;
        while (i < argc && strcmp(argv[i], "::") != 0) ++i;
        if (i < argc) argv[i++] = NULL;
    }
    if (rounds < 1 || n < 2) {
        fprintf(stderr, "usage: interleave ROUNDS INPUT COMMAND... [:: INPUT COMMAND...]...\n");
        return 2;
    }
    double* times = malloc(sizeof(double) * (size_t)(rounds * n));
    double* ratios = malloc(sizeof(double) * (size_t)rounds);
    if (times == NULL || ratios == NULL) return 1;
    for (int k = 0; k < n; ++k) run_once(inputs[k], commands[k]);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < n; ++k) {
            double t = run_once(inputs[k], commands[k]);
            if (t < 0) {
                fprintf(stderr, "interleave: %s failed\n", commands[k][0]);
                return 1;
            }
            times[k * rounds + r] = t;
        }
    }
    const double* anchor = times + (n - 1) * rounds;
    double* sorted = malloc(sizeof(double) * (size_t)rounds);
    if (sorted == NULL) return 1;
    memcpy(sorted, anchor, sizeof(double) * (size_t)rounds);
    printf("%.3f", median(sorted, rounds));
    for (int k = 0; k < n - 1; ++k) {
        for (int r = 0; r < rounds; ++r) ratios[r] = times[k * rounds + r] / anchor[r];
        printf(" %.3f %.3f", median(times + k * rounds, rounds), median(ratios, rounds));
    }
    printf("\n");
    return 0;
}
