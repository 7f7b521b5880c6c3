#include "main/shell.hpp"

int main() { veltar::shell_main(); }
