/*
 * Builds and combines the 3×2 affine matrices and the 4×4 perspective matrices that the header
 * describes. Each transform builds its own matrix and hands it to multiply, which reverses the
 * operands when swap is set. A centred scale is wrapped by about, which moves the centre to the
 * origin and back. Rotate and skew write the centre's terms straight into dx and dy. perspective
 * scales image pixels into the unit square and then maps that square onto the four corners; apply4
 * divides the result by w.
 */
#include "gui-backend/matrix.h"

#include <cmath>
#include <numbers>

namespace gui::matrix {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// T(-c) × t × T(c): t about the centre c.
Matrix about(Matrix t, float cx, float cy) {
    // At the origin both wrapping translations are identities, so the matrix is returned as it is.
    if (cx == 0 && cy == 0) return t;
    return multiply(multiply(Matrix{1, 0, 0, 1, -cx, -cy}, t, false), Matrix{1, 0, 0, 1, cx, cy},
                    false);
}

} // namespace

Matrix identity() {
    return Matrix{};
}

Matrix multiply(const Matrix& a, const Matrix& b, bool swap) {
    // swap only reverses the operands, so every transform shares one product.
    if (swap) return multiply(b, a, false);
    return Matrix{a.m11 * b.m11 + a.m12 * b.m21,      a.m11 * b.m12 + a.m12 * b.m22,
                  a.m21 * b.m11 + a.m22 * b.m21,      a.m21 * b.m12 + a.m22 * b.m22,
                  a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

Matrix translate(const Matrix& m, float x, float y, bool swap) {
    return multiply(m, Matrix{1, 0, 0, 1, x, y}, swap);
}

Matrix scale(const Matrix& m, float sx, float sy, float cx, float cy, bool swap) {
    return multiply(m, about(Matrix{sx, 0, 0, sy, 0, 0}, cx, cy), swap);
}

Matrix rotate(const Matrix& m, float degrees, float cx, float cy, bool swap) {
    const double a = degrees * kRadians;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    // dx and dy make (cx, cy) map to itself. At 90° about (10, 0): c = 0 and s = 1, so dx = 10 and
    // dy = −10, and (10, 0) maps to (10·0 + 0·(−1) + 10, 10·1 + 0 − 10) = (10, 0).
    const Matrix r{c, s, -s, c, cx - cx * c + cy * s, cy - cx * s - cy * c};
    return multiply(m, r, swap);
}

Matrix skew(const Matrix& m, float ax, float ay, float cx, float cy, bool swap) {
    const auto tx = static_cast<float>(std::tan(ax * kRadians));
    const auto ty = static_cast<float>(std::tan(ay * kRadians));
    // −cy·tx and −cx·ty cancel the shear at the centre: x' = cx + cy·tx − cy·tx = cx.
    return multiply(m, Matrix{1, ty, tx, 1, -cy * tx, -cx * ty}, swap);
}

Matrix invert(const Matrix& m, bool& invertible) {
    // The determinant is computed in double, and the isfinite test rejects overflow and NaN.
    const double det = static_cast<double>(m.m11) * m.m22 - static_cast<double>(m.m12) * m.m21;
    invertible = det != 0 && std::isfinite(det);
    if (!invertible) return m;
    const double i = 1.0 / det;
    const auto f = [](double v) { return static_cast<float>(v); };
    return Matrix{f(m.m22 * i),
                  f(-m.m12 * i),
                  f(-m.m21 * i),
                  f(m.m11 * i),
                  f((static_cast<double>(m.m21) * m.dy - static_cast<double>(m.m22) * m.dx) * i),
                  f((static_cast<double>(m.m12) * m.dx - static_cast<double>(m.m11) * m.dy) * i)};
}

bool keeps_rectangles(const Matrix& m) {
    const float diagonal = std::fabs(m.m11) + std::fabs(m.m22);
    const float off = std::fabs(m.m12) + std::fabs(m.m21);
    // The tolerance is relative, so it works at any scale. An all-zero linear part passes both
    // tests.
    return off <= 1e-6f * diagonal || diagonal <= 1e-6f * off;
}

Point apply(const Matrix& m, Point p) {
    return {p.x * m.m11 + p.y * m.m21 + m.dx, p.x * m.m12 + p.y * m.m22 + m.dy};
}

Matrix4 identity4() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix4 multiply4(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = sum;
        }
    return out;
}

Matrix4 perspective(const Point corners[4], float width, float height) {
    // The unit square onto the figure (the square-to-quadrilateral mapping), walking the
    // corners around: (0,0), (1,0), (1,1), (0,1).
    const double x0 = corners[0].x, y0 = corners[0].y, x1 = corners[1].x, y1 = corners[1].y;
    // corners[3] is read before corners[2] because the formula walks around the figure, while the
    // header orders the corners by rows.
    const double x2 = corners[3].x, y2 = corners[3].y, x3 = corners[2].x, y3 = corners[2].y;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    double a, b, d, e, g = 0, h = 0;
    const double den = (x1 - x2) * (y3 - y2) - (x3 - x2) * (y1 - y2);
    // When sx and sy are zero the figure is a parallelogram, and when den is zero the figure is
    // degenerate. Both cases use the affine map through the first three corners, with g = h = 0.
    if ((sx == 0 && sy == 0) || den == 0) {
        a = x1 - x0;
        b = x3 - x0;
        d = y1 - y0;
        e = y3 - y0;
    } else {
        g = (sx * (y3 - y2) - (x3 - x2) * sy) / den;
        h = ((x1 - x2) * sy - sx * (y1 - y2)) / den;
        a = x1 - x0 + g * x1;
        b = x3 - x0 + h * x3;
        d = y1 - y0 + g * y1;
        e = y3 - y0 + h * y3;
    }
    const auto f = [](double v) { return static_cast<float>(v); };
    // With row vectors, column 3 holds the w terms g and h, and row 3 holds the translation to
    // corners[0].
    const Matrix4 square{f(a), f(d), 0, f(g), f(b), f(e), 0, f(h), 0, 0, 1, 0, f(x0), f(y0), 0, 1};
    // A zero width or height gives a zero scale, which flattens that axis instead of dividing by
    // zero.
    const float iw = width != 0 ? 1 / width : 0, ih = height != 0 ? 1 / height : 0;
    const Matrix4 unit{iw, 0, 0, 0, 0, ih, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // unit comes first, so pixels are scaled to 0..1 before the square is mapped.
    return multiply4(unit, square);
}

Point apply4(const Matrix4& m, Point p) {
    const float x = p.x * m[0] + p.y * m[4] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + m[15];
    return {x / w, y / w};
}

} // namespace gui::matrix
