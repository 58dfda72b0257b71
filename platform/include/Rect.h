/*
 * Stores four float edges that themselves belong to the rectangle, so sizes are plain differences
 * and moving shifts opposite edges together.
 */
#ifndef _BE_INCLUDE_RECT_H
#define _BE_INCLUDE_RECT_H

#include <Point.h>

class BRect
{
public:
	float left;
	float top;
	float right;
	float bottom;

	// A default rectangle is invalid: right and bottom lie before left and top.
	constexpr BRect() : left(0), top(0), right(-1), bottom(-1) {}
	constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
	constexpr BRect(BPoint leftTop, BPoint rightBottom)
	    : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y)
	{
	}

	BPoint LeftTop() const { return BPoint(left, top); }
	// A distance, not an inclusive count: left 0 and right 9 give 9, equal edges give 0, the
	// default rectangle -1.
	float Width() const { return right - left; }
	float Height() const { return bottom - top; }
	bool IsValid() const { return left <= right && top <= bottom; }
	bool Contains(BPoint p) const
	{
		return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
	}

	BRect& OffsetBy(float dx, float dy)
	{
		left += dx;
		right += dx;
		top += dy;
		bottom += dy;
		return *this;
	}
	// Both distances are worked out before OffsetBy changes an edge: left 10 sent to 3 shifts left
	// and right by -7.
	BRect& OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
	BRect OffsetByCopy(float dx, float dy) const
	{
		BRect r(*this);
		return r.OffsetBy(dx, dy);
	}

	bool operator==(const BRect& o) const
	{
		return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
	}
	bool operator!=(const BRect& o) const { return !(*this == o); }
};

#endif
