// The matrices of drawing: 3×2 affine matrices for the transforms of the draw dialect, and
// 4×4 matrices for the perspective mapping of images.
//
// A 3×2 matrix is six floats m11, m12, m21, m22, dx, dy, the layout of the platform's own
// 3×2 matrix, and points are row vectors:
//     (x', y') = (x·m11 + y·m21 + dx, x·m12 + y·m22 + dy).
// So a × b applies a first, then b. The operations that combine a matrix with a new one
// take a `swap` flag: without it the new one applies after m (m × new), with it before
// (new × m). The draw backend always passes swap, so that each transform command acts on
// coordinates before the transforms already in place.
//
// A 4×4 matrix is sixteen floats, row-major, for row vectors (x, y, z, w) as well.
//
// Portable: plain arithmetic, no platform call. Angles are in degrees.
#pragma once
#include <array>

namespace gui::matrix {

struct Matrix {
    float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};
using Matrix4 = std::array<float, 16>;

struct Point {
    float x, y;
};

Matrix identity();
// a × b; with swap b × a.
Matrix multiply(const Matrix& a, const Matrix& b, bool swap);
// m combined with a translation by (x, y).
Matrix translate(const Matrix& m, float x, float y, bool swap);
// m combined with a scaling by (sx, sy) about the centre (cx, cy).
Matrix scale(const Matrix& m, float sx, float sy, float cx, float cy, bool swap);
// m combined with a rotation by `degrees` (clockwise on a screen, whose y grows downwards)
// about the centre (cx, cy).
Matrix rotate(const Matrix& m, float degrees, float cx, float cy, bool swap);
// m combined with a skew by the angles ax (of the y axis towards x) and ay (of the x axis
// towards y) about the centre (cx, cy).
Matrix skew(const Matrix& m, float ax, float ay, float cx, float cy, bool swap);
// The inverse of m; a matrix that has none (determinant 0 or not finite) is answered
// unchanged with `invertible` false.
Matrix invert(const Matrix& m, bool& invertible);
// Whether m maps every axis-aligned rectangle onto an axis-aligned rectangle: its
// off-diagonal terms are at most 1e-6 of its diagonal ones, or the reverse (a quarter turn).
bool keeps_rectangles(const Matrix& m);
Point apply(const Matrix& m, Point p);

Matrix4 identity4();
// out[i][j] = Σk a[i][k]·b[k][j].
Matrix4 multiply4(const Matrix4& a, const Matrix4& b);
// The projective mapping of an image of width × height onto a figure of four points: its
// top-left corner goes to corners[0], top-right to corners[1], bottom-left to corners[2] and
// bottom-right to corners[3]. For a parallelogram (corners[3] = corners[1] + corners[2] −
// corners[0]) the mapping is affine.
Matrix4 perspective(const Point corners[4], float width, float height);
// A point through a 4×4 matrix, divided by its w.
Point apply4(const Matrix4& m, Point p);

} // namespace gui::matrix
