#include "driver/driver.h"

int main(int argc, char** argv) { return zelk::driver::Main(argc, argv); }
