/*
 * Prints the start-up line and returns status 0.
 */
#include <iostream>

#include "frame/error_exit.hpp"
#include "frame/units.hpp"

int main(int, char**) {
  std::cout << " TUK initialising\n";
  return 0;
}
