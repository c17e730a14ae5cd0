#include "structure/luminosity.h"
// placeholder, to be replaced
void compute_luminosities(ParticleSet&, double, double) {}
