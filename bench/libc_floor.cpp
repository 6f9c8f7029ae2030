// The fastest run through the C library's start-up: the same two writes as
// hiya, from main, compiled and linked as hiya is. Against the floor it shows
// what the C library costs; against it, hiya shows what hiya adds. A
// benchmark baseline, never installed.
#include <unistd.h>

int main()
{
    if (write(1, "20\n", 3) != 3)
        return 1;
    return write(1, "hiya\n", 5) == 5 ? 0 : 1;
}
