#include "simulation/arrangement_rules.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {

constexpr int kMaxSlides = 2;  // toward the group, for one display; see closeGaps

bool placed(const SimDisplay& d) { return d.online && d.active && d.mirrorOf == 0; }

double right(const CGRect& r) { return r.origin.x + r.size.width; }
double bottom(const CGRect& r) { return r.origin.y + r.size.height; }

// Sharing an edge or overlapping, with some length in common along the other axis.
bool touches(const CGRect& a, const CGRect& b) {
  bool rowsMeet = a.origin.y < bottom(b) && b.origin.y < bottom(a);
  bool columnsMeet = a.origin.x < right(b) && b.origin.x < right(a);
  return (rowsMeet && a.origin.x <= right(b) && b.origin.x <= right(a)) ||
         (columnsMeet && a.origin.y <= bottom(b) && b.origin.y <= bottom(a));
}

// How far `d` must slide sideways (or, with no row in common, up or down) to meet `g`; none
// when they share neither rows nor columns.
std::optional<CGPoint> slideTo(const CGRect& d, const CGRect& g) {
  if (d.origin.y < bottom(g) && g.origin.y < bottom(d)) {
    double dx = d.origin.x >= right(g) ? right(g) - d.origin.x : g.origin.x - right(d);
    return CGPoint{dx, 0};
  }
  if (d.origin.x < right(g) && g.origin.x < right(d)) {
    double dy = d.origin.y >= bottom(g) ? bottom(g) - d.origin.y : g.origin.y - bottom(d);
    return CGPoint{0, dy};
  }
  return std::nullopt;
}

}  // namespace

std::vector<CGDirectDisplayID> closeGaps(World& w) {
  std::vector<CGDirectDisplayID> moved;
  SimDisplay* main = w.find(w.mainDisplay);
  if (!main || !placed(*main)) return moved;
  std::vector<SimDisplay*> group{main};
  // Where each slid display started and how often it slid. One slide brings a display of positive
  // size to the group's edge (a second one mends rounding); one that still does not touch then (a
  // size below zero, say) cannot reach the group: it goes back to where it was and stays there.
  struct Slid {
    SimDisplay* display;
    CGPoint from;
    int slides;
  };
  std::vector<Slid> slid;
  std::vector<SimDisplay*> stuck;
  auto loose = [&](SimDisplay& d) {
    return placed(d) && std::find(group.begin(), group.end(), &d) == group.end() &&
           std::find(stuck.begin(), stuck.end(), &d) == stuck.end();
  };
  for (bool grew = true; grew;) {
    grew = false;
    // Take in every display that already touches the group.
    for (auto& d : w.displays) {
      if (!loose(d)) continue;
      for (SimDisplay* g : group) {
        if (touches(d.bounds, g->bounds)) {
          group.push_back(&d);
          grew = true;
          break;
        }
      }
    }
    if (grew) continue;
    // Then slide the nearest loose display the shortest way to the group.
    SimDisplay* best = nullptr;
    CGPoint bestShift{};
    double bestDistance = std::numeric_limits<double>::infinity();
    for (auto& d : w.displays) {
      if (!loose(d)) continue;
      for (SimDisplay* g : group) {
        auto shift = slideTo(d.bounds, g->bounds);
        double distance = shift ? std::abs(shift->x) + std::abs(shift->y) : bestDistance;
        if (distance < bestDistance) {
          best = &d;
          bestShift = *shift;
          bestDistance = distance;
        }
      }
    }
    if (!best) break;  // what is left shares no row or column with the group: left alone
    auto it = std::find_if(slid.begin(), slid.end(), [&](const Slid& s) { return s.display == best; });
    if (it == slid.end()) it = slid.insert(slid.end(), Slid{best, best->bounds.origin, 0});
    if (it->slides == kMaxSlides) {
      best->bounds.origin = it->from;
      std::erase(moved, best->id);
      stuck.push_back(best);
    } else {
      ++it->slides;
      best->bounds.origin.x += bestShift.x;
      best->bounds.origin.y += bestShift.y;
      if (std::find(moved.begin(), moved.end(), best->id) == moved.end()) moved.push_back(best->id);
    }
    grew = true;
  }
  return moved;
}

}  // namespace platform
