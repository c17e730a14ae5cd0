#pragma once

#include <functional>
#include <span>
#include <vector>

#include "base/parallel.h"
#include "structure/cut_radius.h"

/// The half-light radius of any set of radii: the sorted radius at which the
/// light summed from the innermost particle outward first reaches half the
/// total (summed in catalogue order), the largest radius when it never does;
/// the same walk, the same rule and the same answer on both paths as
/// half_light_radius gives for 3-D distances. 0 for no particles.
/// REQUIRES: radius and light of equal length. Reads both; its working arrays
/// (two of n reals, on the fast path untouched unless the selection cannot
/// prove its key, and the radix sort's two more where the grid walk cannot
/// either) live only inside the call.
/// `survey`, when given, is survey_light of these lights, made once by a
/// caller that walks the same lights over several sets of radii; the answer
/// is the same with or without it. Its scans run on up to `threads` threads;
/// the answer is the same for any number.
/// `span`, when given, is key_span of the radii.
double half_light_of_radii(std::span<const double> radius, std::span<const double> light,
                           SortPath path = SortPath::Fast, const LightSurvey* survey = nullptr,
                           Workers threads = 1, const KeyBits* span = nullptr);

/// The walk both half-light radii share: the cut over n keys and lights in
/// catalogue order, from the inside to half the total light. `key` holds the
/// keys on the fast path (the straightforward one does not read it), `fill`
/// writes them into any array of n; `survey` and `span` as above; `room` is
/// find_cut_radius's (its key may be `key` itself).
double half_light_cut(const double* key, const std::function<void(double* out)>& fill, size_t n,
                      const double* light, SortPath path, const LightSurvey* survey,
                      Workers threads, const KeyBits* span, CutRoom& room, CutTally* tally);

/// The half-light radii of several sets of radii of the same particles, each
/// the bits half_light_of_radii gives it, asked at once (find_cut_radii):
/// `batch` gives the particles (count, light) and how their radii are made
/// (keys, make_orders, key_of, fill_keys); the walk, the path, the survey
/// and the threads are set here. `survey` as for half_light_of_radii.
/// `room_key`, when given, is an array of count reals that the chain may
/// overwrite where the batch cannot prove a radius (else one is reserved
/// then). `tally`, when given, counts how the radii were found. 0 for each
/// when there are no particles.
std::vector<double> half_light_radii_of(CutBatch batch, SortPath path = SortPath::Fast,
                                        const LightSurvey* survey = nullptr, Workers threads = 1,
                                        double* room_key = nullptr, CutTally* tally = nullptr);
