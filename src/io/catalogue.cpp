#include "io/catalogue.h"
// placeholder, to be replaced
std::string catalogue_path(std::string_view f) { return std::string(f); }
int32_t count_particle_lines(std::string_view) { return 0; }
void read_particles(std::string_view, ParticleSet&) {}
void read_catalogue(std::string_view, ParticleSet&) {}
