#pragma once
// Cairo drawing shared by the X11 views, the root picture and the overlay painter: pictures laid
// out on a rectangle, and pictures as Cairo surfaces.

#include <cairo.h>

#include "os/api/picture.h"

namespace os::cairo {

// A surface over the picture's pixels, which must outlive it. Cairo only reads them.
cairo_surface_t* surface_of(const Picture& picture);

// Fills the rectangle (device pixels) with black and draws `picture` in it as `fit` lays it
// out, cropped to the rectangle, with a good filter.
void paint_picture(cairo_t* cr, const Picture& picture, Fit fit, int x, int y, int width,
                   int height);

}  // namespace os::cairo
