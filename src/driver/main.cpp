/*
 * Program entry that hands the command line to the driver.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { zelk::driver::Main(argc, argv); }
