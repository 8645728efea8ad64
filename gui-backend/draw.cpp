/*
 * Computes the plain geometry that the canvas's arcs and splines are drawn from, with no drawing
 * of its own. arc_figure turns a centre, radii and a sweep in degrees into an arc segment's
 * endpoints and flags, or marks it full. spline_points turns control points into the sampled
 * points of a uniform Catmull-Rom spline.
 */
#include "gui-backend/draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gui::draw {

ArcFigure arc_figure(Point centre, Point radii, float begin, float sweep) {
    ArcFigure f;
    // A sweep this close to a whole turn either way is reported as full, with no endpoints, so it
    // can be drawn as an ellipse.
    if (sweep >= 359.999f || sweep <= -359.999f) {
        f.full = true;
        return f;
    }
    constexpr double pi = std::numbers::pi;
    // begin + sweep is added in double. A circle of radius 10 with begin 0 and sweep 90 gives
    // start (10,0) and end (0,10), clockwise and not large.
    double t0 = begin * pi / 180.0, t1 = (static_cast<double>(begin) + sweep) * pi / 180.0;
    if (radii.x != radii.y) {
        // The angles are those of the points on the ellipse, not of its parameter.
        t0 = std::atan2(std::sin(t0) * radii.x, std::cos(t0) * radii.y);
        t1 = std::atan2(std::sin(t1) * radii.x, std::cos(t1) * radii.y);
        // atan2 answers in (-pi, pi], so moving the larger angle down a turn keeps the two angles
        // within one turn of each other.
        if (std::fabs(t1 - t0) > pi) (t1 > t0 ? t1 : t0) -= 2 * pi;
    }
    const auto at = [&](double t) {
        return Point{static_cast<float>(centre.x + radii.x * std::cos(t)),
                     static_cast<float>(centre.y + radii.y * std::sin(t))};
    };
    f.start = at(t0);
    f.end = at(t1);
    f.clockwise = sweep >= 0;
    f.large = sweep >= 180 || sweep <= -180;
    return f;
}

std::vector<Point> spline_points(std::span<const Point> points, bool closed) {
    std::vector<Point> out;
    const size_t n = points.size();
    if (n == 0) return out;
    const auto at = [&](ptrdiff_t i) {
        // This is a positive modulo: with n = 3, index -1 wraps to 2.
        if (closed) return points[static_cast<size_t>((i % static_cast<ptrdiff_t>(n) + n) % n)];
        // An open spline clamps out-of-range indices, so the end points serve as their own
        // neighbours.
        return points[static_cast<size_t>(std::clamp<ptrdiff_t>(i, 0, n - 1))];
    };
    // step starts at 1 because the curve at t = 0 is p1, which is already in the output. At t = 1
    // the blend gives p2, so segments join exactly.
    out.push_back(points[0]);
    // A single open point has no segments and yields just itself. A closed figure gets one more
    // segment, from the last point back to the first.
    const size_t segments = closed ? n : n - 1;
    out.reserve(1 + segments * 25);
    for (size_t s = 0; s < segments; ++s) {
        const auto i = static_cast<ptrdiff_t>(s);
        const Point p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        for (int step = 1; step <= 25; ++step) {
            const float t = static_cast<float>(step) / 25.0f, t2 = t * t, t3 = t2 * t;
            const auto blend = [&](float a0, float a1, float a2, float a3) {
                return 0.5f * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                               (3 * (a1 - a2) + a3 - a0) * t3);
            };
            out.push_back({blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y)});
        }
    }
    return out;
}

} // namespace gui::draw
