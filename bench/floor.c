/* The fastest possible run: the two write system calls and exit, with no C
 * library and no start-up code. A benchmark baseline, never installed. */

static long system_call(long number, long first, long second, long third)
{
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(first), "S"(second), "d"(third)
                     : "rcx", "r11", "memory");
    return result;
}

__attribute__((noreturn)) void _start(void)
{
    system_call(1, 1, (long)"20\n", 3);    /* write */
    system_call(1, 1, (long)"hiya\n", 5);  /* write */
    for (;;)
        system_call(231, 0, 0, 0);         /* exit_group */
}
