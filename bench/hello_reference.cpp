// The start-up bench's yardstick: the smallest C++ program that starts,
// writes through iostream and ends, built with the door's compiler flags.
#include <iostream>

int main() { std::cout << "Hello, world!\n"; }
