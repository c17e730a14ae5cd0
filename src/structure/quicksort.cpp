#include "structure/quicksort.h"
// placeholder, to be replaced
void quicksort(double*, double*, int32_t, int32_t) {}
