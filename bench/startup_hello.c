/* The yardstick of startup_bench: the smallest C program that prints a line. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
