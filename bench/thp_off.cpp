// Runs a command with transparent huge pages off for it: the setting is
// kept across exec and inherited by children, and overrides the program's
// own madvise(MADV_HUGEPAGE). Many servers run so, and Windows and Wine
// give an ordinary program no large pages either.
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: thp_off COMMAND [ARG...]\n");
        return 2;
    }
    // Failing here rather than running on with huge pages keeps a row that
    // says "off" from timing them on.
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        perror("thp_off: prctl(PR_SET_THP_DISABLE)");
        return 2;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
