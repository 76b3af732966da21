/*
 * Passes the arguments to `cli::run_main`, whose result becomes the exit status.
 */
#include "cli/entry.hpp"

int main(int argc, char** argv) { return cli::run_main(argc, argv); }
