// KALDO Desktop: the chosen shop's site in one native window.
#include "lib/program.h"

int main() { kaldo::app::run(); }
