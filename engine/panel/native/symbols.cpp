/*
 * Maps symbol names to small vector drawings and paints them with Cairo. A static table pairs each
 * name with a function that issues path calls on a 24-unit grid; draw_symbol looks the name up,
 * fits that grid to the caller's square and runs the function. The drawings set no colour, so they
 * take the source the context already has. Some helpers only add to the current path, while stroke
 * and speaker also paint it and so leave it empty; the order of calls inside a drawing depends on
 * that difference.
 */
#include "engine/panel/native/symbols.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

namespace panel::native {
namespace {

// Each drawing works in a 24 × 24 grid; lines are 2 units wide with round ends.
using Drawing = std::function<void(cairo_t*)>;

constexpr double kPi = 3.14159265358979323846;

// Paints the outline of the whole current path and empties it. The width is in grid units, so it
// grows with the symbol: drawn at size 48, the 2 units become 4.
void stroke(cairo_t* cr) {
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// An open (or closed) chain of straight segments through the points.
void polyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> points,
              bool close = false) {
  // The first point has to be a move: a line there would join this chain to whatever figure is
  // already in the path.
  bool first = true;
  for (const auto& [x, y] : points) {
    if (first)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
    first = false;
  }
  if (close) cairo_close_path(cr);
}

// The upright edge runs from (x0, y0) to (x0, y1) and the tip is at (x1, ym), so x1 < x0 makes it
// point left. It only adds the figure; the caller fills it.
void triangle(cairo_t* cr, double x0, double y0, double x1, double ym, double y1) {
  polyline(cr, {{x0, y0}, {x1, ym}, {x0, y1}}, true);
}

// Runs from the bottom tip up the left lobe to the notch at (12, 6.2), then down the right lobe.
// The right half mirrors the left about x = 12, so a control point at x = 5 has its partner at 19;
// change both together.
void heart_path(cairo_t* cr) {
  cairo_move_to(cr, 12, 20.5);
  cairo_curve_to(cr, 5, 15.5, 2.5, 12, 2.5, 8.5);
  cairo_curve_to(cr, 2.5, 5.5, 4.8, 3.5, 7.5, 3.5);
  cairo_curve_to(cr, 9.4, 3.5, 11, 4.6, 12, 6.2);
  cairo_curve_to(cr, 13, 4.6, 14.6, 3.5, 16.5, 3.5);
  cairo_curve_to(cr, 19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
  cairo_curve_to(cr, 21.5, 12, 19, 15.5, 12, 20.5);
  cairo_close_path(cr);
}

// Four tips at distance r from the centre. Both control points of a side coincide close to the
// centre, which bends the side inwards: with r = 8 its middle lies only 1.9 units from the centre
// on each axis.
void star(cairo_t* cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx, cy - r);
  cairo_curve_to(cr, cx + r * 0.15, cy - r * 0.15, cx + r * 0.15, cy - r * 0.15, cx + r, cy);
  cairo_curve_to(cr, cx + r * 0.15, cy + r * 0.15, cx + r * 0.15, cy + r * 0.15, cx, cy + r);
  cairo_curve_to(cr, cx - r * 0.15, cy + r * 0.15, cx - r * 0.15, cy + r * 0.15, cx - r, cy);
  cairo_curve_to(cr, cx - r * 0.15, cy - r * 0.15, cx - r * 0.15, cy - r * 0.15, cx, cy - r);
  cairo_close_path(cr);
}

// Fills at once, so the waves or the slash a caller adds next start from an empty path and are
// stroked without outlining the body.
void speaker(cairo_t* cr) {
  polyline(cr, {{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}, true);
  cairo_fill(cr);
}

const std::map<std::string_view, Drawing>& drawings() {
  // Built on the first call and constant afterwards. The keys are views of string literals, which
  // live as long as the program; a key made from a temporary string would dangle.
  static const std::map<std::string_view, Drawing> table{
      {"sparkles",
       [](cairo_t* cr) {
         star(cr, 10, 13, 8);
         star(cr, 18.5, 5.5, 3.5);
         star(cr, 19, 19, 2.5);
         cairo_fill(cr);
       }},
      {"heart",
       [](cairo_t* cr) {
         heart_path(cr);
         stroke(cr);
       }},
      {"heart.fill",
       [](cairo_t* cr) {
         heart_path(cr);
         cairo_fill(cr);
       }},
      {"arrow.clockwise",
       [](cairo_t* cr) {
         // Angles grow clockwise on screen because y points down. The arc goes from -63° to 270°,
         // leaving a 27° gap just right of the top; it ends at (12, 5.5), level with the tip of
         // the arrowhead.
         cairo_arc(cr, 12, 13, 7.5, -kPi * 0.35, kPi * 1.5);
         stroke(cr);
         triangle(cr, 14, 2, 19, 5.5, 9);
         cairo_fill(cr);
       }},
      {"backward.end.fill",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 4, 5, 2.5, 14);
         triangle(cr, 20, 5, 7.5, 12, 19);
         cairo_fill(cr);
       }},
      {"forward.end.fill",
       [](cairo_t* cr) {
         triangle(cr, 4, 5, 16.5, 12, 19);
         cairo_rectangle(cr, 17.5, 5, 2.5, 14);
         cairo_fill(cr);
       }},
      {"pause.fill",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 6, 4, 4, 16);
         cairo_rectangle(cr, 14, 4, 4, 16);
         cairo_fill(cr);
       }},
      {"play.fill",
       [](cairo_t* cr) {
         triangle(cr, 6, 3.5, 20, 12, 20.5);
         cairo_fill(cr);
       }},
      {"stop.fill",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 5, 5, 14, 14);
         cairo_fill(cr);
       }},
      {"shuffle",
       [](cairo_t* cr) {
         cairo_move_to(cr, 3, 7);
         cairo_curve_to(cr, 10, 7, 12, 17, 19, 17);
         cairo_move_to(cr, 3, 17);
         cairo_curve_to(cr, 10, 17, 12, 7, 19, 7);
         stroke(cr);
         // The heads begin at x = 18, one unit before the lines end, so they cover the round caps.
         triangle(cr, 18, 4, 22, 7, 10);
         triangle(cr, 18, 14, 22, 17, 20);
         cairo_fill(cr);
       }},
      {"arrow.up.forward.square",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 3.5, 3.5, 17, 17);
         polyline(cr, {{9, 15}, {15, 9}});
         polyline(cr, {{10, 9}, {15, 9}, {15, 14}});
         stroke(cr);
       }},
      {"timer",
       [](cairo_t* cr) {
         cairo_arc(cr, 12, 13, 8, 0, 2 * kPi);
         polyline(cr, {{12, 13}, {12, 8.5}});
         polyline(cr, {{10, 2.5}, {14, 2.5}});
         stroke(cr);
       }},
      {"book",
       [](cairo_t* cr) {
         cairo_move_to(cr, 12, 6);
         cairo_curve_to(cr, 9, 4, 5, 4, 2.5, 5);
         cairo_line_to(cr, 2.5, 19);
         cairo_curve_to(cr, 5, 18, 9, 18, 12, 20);
         cairo_curve_to(cr, 15, 18, 19, 18, 21.5, 19);
         cairo_line_to(cr, 21.5, 5);
         cairo_curve_to(cr, 19, 4, 15, 4, 12, 6);
         // The outline is already back at (12, 6), so this last line adds the spine.
         cairo_line_to(cr, 12, 20);
         stroke(cr);
       }},
      {"gauge.with.dots.needle.33percent",
       [](cairo_t* cr) {
         cairo_arc(cr, 12, 14, 9, kPi, 2 * kPi);
         stroke(cr);
         polyline(cr, {{12, 14}, {7.5, 9.5}});
         stroke(cr);
         // Each dot is filled before the next is begun; arcs left in one path would be joined by
         // lines.
         for (double a : {1.15, 1.5, 1.85}) {
           cairo_arc(cr, 12 + 6 * std::cos(a * kPi), 14 + 6 * std::sin(a * kPi), 1, 0, 2 * kPi);
           cairo_fill(cr);
         }
       }},
      {"speaker.wave.2",
       [](cairo_t* cr) {
         speaker(cr);
         cairo_arc(cr, 12, 12, 4, -kPi / 4, kPi / 4);
         // cairo_arc draws a line from the current point to its start. Without a new sub-path the
         // two waves would be connected.
         cairo_new_sub_path(cr);
         cairo_arc(cr, 12, 12, 8, -kPi / 4, kPi / 4);
         stroke(cr);
       }},
      {"speaker.slash",
       [](cairo_t* cr) {
         speaker(cr);
         polyline(cr, {{3, 3}, {21, 21}});
         stroke(cr);
       }},
      {"clock.arrow.circlepath",
       [](cairo_t* cr) {
         cairo_arc(cr, 13, 12, 8, kPi * 0.9, kPi * 2.75);
         polyline(cr, {{13, 8}, {13, 12}, {16, 14}});
         stroke(cr);
         triangle(cr, 2, 10, 5, 14, 10);
         cairo_fill(cr);
       }},
      {"music.note.list",
       [](cairo_t* cr) {
         polyline(cr, {{3, 6}, {12, 6}});
         polyline(cr, {{3, 11}, {12, 11}});
         polyline(cr, {{3, 16}, {9, 16}});
         polyline(cr, {{19, 17}, {19, 4}, {22, 5}});
         stroke(cr);
         // The note head's right edge is at 16.5 + 2.5 = 19, where it meets the stem.
         cairo_arc(cr, 16.5, 17.5, 2.5, 0, 2 * kPi);
         cairo_fill(cr);
       }},
      {"bolt.fill",
       [](cairo_t* cr) {
         polyline(cr, {{14, 2}, {5, 14}, {11, 14}, {10, 22}, {19, 10}, {13, 10}}, true);
         cairo_fill(cr);
       }},
      {"checkmark",
       [](cairo_t* cr) {
         polyline(cr, {{4, 12.5}, {9.5, 18}, {20, 6}});
         stroke(cr);
       }},
      {"circle",
       [](cairo_t* cr) {
         cairo_arc(cr, 12, 12, 8.5, 0, 2 * kPi);
         stroke(cr);
       }},
      {"cpu",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 6, 6, 12, 12);
         cairo_rectangle(cr, 9.5, 9.5, 5, 5);
         for (double p : {9.0, 12.0, 15.0}) {
           polyline(cr, {{p, 2.5}, {p, 6}});
           polyline(cr, {{p, 18}, {p, 21.5}});
           polyline(cr, {{2.5, p}, {6, p}});
           polyline(cr, {{18, p}, {21.5, p}});
         }
         stroke(cr);
       }},
      {"gearshape",
       [](cairo_t* cr) {
         for (int i = 0; i < 8; ++i) {
           const double a = i * kPi / 4;
           cairo_move_to(cr, 12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a));
           cairo_line_to(cr, 12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
         }
         // Stroking the eight teeth here empties the path, so no line runs from the last tooth to
         // the circle.
         stroke(cr);
         cairo_arc(cr, 12, 12, 6.5, 0, 2 * kPi);
         cairo_new_sub_path(cr);
         cairo_arc(cr, 12, 12, 2.5, 0, 2 * kPi);
         stroke(cr);
       }},
      {"power",
       [](cairo_t* cr) {
         // From -54° to 234°, which leaves a 72° gap centred on the top for the bar.
         cairo_arc(cr, 12, 13, 8, -kPi * 0.3, kPi * 1.3);
         polyline(cr, {{12, 2.5}, {12, 11}});
         stroke(cr);
       }},
      {"chevron.right",
       [](cairo_t* cr) {
         polyline(cr, {{9, 4}, {17, 12}, {9, 20}});
         // This one is 3 units wide, so it can't use stroke(), which would set the width back to
         // 2.
         cairo_set_line_width(cr, 3);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_stroke(cr);
       }},
  };
  return table;
}

}  // namespace

bool has_symbol(std::string_view name) { return drawings().count(name) > 0; }

void draw_symbol(cairo_t* cr, std::string_view name, double x, double y, double size) {
  const auto found = drawings().find(name);
  if (found == drawings().end()) return;
  cairo_save(cr);
  // Moving before scaling keeps x and y in the caller's units. With size 48 at (10, 20), grid
  // point (12, 12) lands on (34, 44). A size of zero is not allowed: it makes the matrix invalid
  // and puts the context in an error state.
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / 24, size / 24);
  // The path is not part of what cairo_save keeps, so one left by the caller would be painted with
  // the symbol. The caller's path is therefore lost.
  cairo_new_path(cr);
  found->second(cr);
  cairo_restore(cr);
}

}  // namespace panel::native
