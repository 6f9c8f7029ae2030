#include <stdlib.h>

#include "output/standard_output.h"

int main()
{
    const bool first_line_written = print_line_to_standard_output("20");
    const bool second_line_written = print_line_to_standard_output("hiya");
    return first_line_written && second_line_written ? EXIT_SUCCESS : EXIT_FAILURE;
}
