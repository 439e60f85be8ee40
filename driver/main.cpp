#include "driver/mainprog.hpp"

int main() { tarnwick::MAIN__(); }
