#include "structure/principal_axes.h"
// placeholder, to be replaced
void jacobi_eigen_3x3(double[3][3], double[3][3]) {}
PrincipalAxes principal_axes(const ParticleSet&, double) { return {}; }
PrincipalCoordinates rotate_to_principal_frame(const ParticleSet&, const AxisDirections&) { return {}; }
