#pragma once
// Building controls the way the window's tables give them: positions and
// sizes in twips counted from the container's inner edge, the window's grey
// background and black text for labels.
#include "window/ui/toolkit.h"

namespace kp {

void SetBack(QWidget* w, const QColor& c);
void SetFore(QWidget* w, const QColor& c);
void Place(QWidget* w, int left, int top, int width, int height);
GroupFrame* MakeFrame(QWidget* parent, const char* caption, int l, int t, int w, int h);
Label* MakeLabel(QWidget* parent, const char* caption, int l, int t, int w, int h,
                 const QColor& fore = Qt::black, Qt::Alignment align = Qt::AlignLeft);
TextBox* MakeText(QWidget* parent, const char* text, int l, int t, int w, int h, bool centred);
Button* MakeButton(QWidget* parent, const char* caption, int l, int t, int w, int h);

} // namespace kp
