// qelvano-play's geometry: the grid of tiles, the window that fits the screen, and each
// picture's place in its tile (letterboxed to keep its aspect, or stretched).
#pragma once

namespace qelvano::play {

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect &) const = default;
};

struct Grid {
    int columns = 1, rows = 1;
    bool operator==(const Grid &) const = default;
};

// As square as the tiles allow, wider than high: 1x1, 2x1, 2x2, 3x2, 3x3, ...
Grid GridFor(int tiles);

// The window for a grid of cells of `cell` size each: the whole grid at the pictures' own
// size when it fits within `room`, otherwise scaled down, keeping its shape, to the
// largest that fits. Never scaled up.
Size WindowSizeFor(Grid grid, Size cell, Size room);

// Tile index's cell in a window of `window` size, filled left to right, top to bottom.
Rect CellRect(Grid grid, int index, Size window);

// Where a picture of `picture` size goes in `cell`: the largest rectangle of the
// picture's shape, centred (the rest stays black), or the whole cell when stretched.
Rect FitPicture(Size picture, Rect cell, bool stretch);

} // namespace qelvano::play
