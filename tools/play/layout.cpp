/*
 * Works out in whole pixels the grid of tiles, the window's size and each picture's place, with
 * functions that keep no state. The grid from GridFor is what WindowSizeFor and CellRect divide
 * by, and a cell from CellRect can go on to FitPicture.
 */
#include "tools/play/layout.h"

#include <algorithm>
#include <cmath>

namespace qelvano::play {

Grid GridFor(int tiles)
{
    tiles = std::max(tiles, 1);
    // Five tiles give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows, with one cell left empty.
    const int columns = int(std::ceil(std::sqrt(double(tiles))));
    return {columns, (tiles + columns - 1) / columns};
}

Size WindowSizeFor(Grid grid, Size cell, Size room)
{
    const double width = double(cell.width) * grid.columns;
    const double height = double(cell.height) * grid.rows;
    if (width <= 0 || height <= 0)
        return {1, 1};
    const double scale = std::min({1.0, room.width / width, room.height / height});
    return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

Rect CellRect(Grid grid, int index, Size window)
{
    const int c = index % grid.columns, r = index / grid.columns;
    // Both edges come from one formula, so neighbours meet without gaps: 100 pixels in 3 columns
    // split at 33 and 66, for widths of 33, 33 and 34.
    const int x0 = c * window.width / grid.columns, x1 = (c + 1) * window.width / grid.columns;
    const int y0 = r * window.height / grid.rows, y1 = (r + 1) * window.height / grid.rows;
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect FitPicture(Size picture, Rect cell, bool stretch)
{
    if (stretch || picture.width <= 0 || picture.height <= 0 || cell.width <= 0 || cell.height <= 0)
        return cell;
    // Compare picture.w / picture.h with cell.w / cell.h in integers.
    const long long pw = picture.width, ph = picture.height;
    int width = cell.width, height = cell.height;
    if (pw * cell.height > ph * cell.width)
        height = int((cell.width * ph + pw / 2) / pw); // wider than the cell: bars above and below
    else
        width = int((cell.height * pw + ph / 2) / ph); // narrower: bars left and right
    // A very thin shape can round to 0 here; one pixel is kept.
    width = std::clamp(width, 1, cell.width);
    height = std::clamp(height, 1, cell.height);
    return {cell.x + (cell.width - width) / 2, cell.y + (cell.height - height) / 2, width, height};
}

} // namespace qelvano::play
