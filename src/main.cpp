// KALDO Desktop: the chosen shop's site in one native window.
#include "lib/app.h"

int main() { kaldo::app::run(); }
