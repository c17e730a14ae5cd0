#include "structure/half_light.h"
// placeholder, to be replaced
double half_light_radius(const ParticleSet&) { return 0; }
int32_t count_within_radius(const ParticleSet&, double) { return 0; }
