#include "structure/robust_center.h"
// placeholder, to be replaced
Point3 robust_center(const ParticleSet&) { return {}; }
void shift_to_center(ParticleSet&, Point3) {}
