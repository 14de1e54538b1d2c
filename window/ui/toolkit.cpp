#include "window/ui/toolkit.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include <limits>

namespace kp {

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(std::numeric_limits<int>::max()); // QLineEdit keeps only 32767 characters by default
}

void TextBox::SetFlatFrame() {
    // Opaque: a repaint of the box does not repaint what lies behind it.
    setFrame(false);
    setAutoFillBackground(true);
    fore_ = palette().color(QPalette::Text);
    shown_.setTextFormat(Qt::PlainText);
    flat_ = true;
}

bool TextBox::DrawnFromCache() const {
    // Editing, selections, a placeholder and masked or scrolled text are QLineEdit's own.
    return flat_ && !hasFocus() && !hasSelectedText() && isEnabled() && echoMode() == Normal &&
           alignment() == Qt::AlignCenter && !text().isEmpty();
}

void TextBox::paintEvent(QPaintEvent* event) {
    if (!flat_) return QLineEdit::paintEvent(event);
    if (!DrawCachedText()) {
        if (palette().color(QPalette::Text) != fore_) SetPaletteText(fore_);
        QLineEdit::paintEvent(event);
    }
    // The frame as four filled lines: drawRect takes the path of any pen.
    QPainter painter(this);
    const QColor mid = palette().color(QPalette::Mid);
    const int w = width(), h = height();
    painter.fillRect(0, 0, w, 1, mid);
    painter.fillRect(0, h - 1, w, 1, mid);
    painter.fillRect(0, 1, 1, h - 2, mid);
    painter.fillRect(w - 1, 1, 1, h - 2, mid);
}

bool TextBox::DrawCachedText() {
    if (!DrawnFromCache()) return false;
    if (shown_.text() != text()) {
        shown_.setText(text());
        shown_.prepare(QTransform(), font()); // laid out in the box's font, also for its size
    }
    // QLineEdit's placement: a line 2 pixels in from each side, centred in
    // the height of the font, and the text centred in it. Text wider than
    // the line QLineEdit scrolls to its cursor, and draws itself.
    constexpr int kMargin = 2;
    const int lineWidth = width() - 2 * kMargin;
    const int used = qRound(shown_.size().width()) + 1;
    if (used > lineWidth) return false;
    const int scroll = (used - lineWidth) / 2;
    const int top = (height() - fontMetrics().height() + 1) / 2;
    QPainter painter(this);
    painter.setPen(fore_);
    painter.drawStaticText(QPoint(kMargin - scroll, top), shown_);
    return true;
}

void TextBox::focusInEvent(QFocusEvent* event) {
    if (flat_ && palette().color(QPalette::Text) != fore_) SetPaletteText(fore_);
    QLineEdit::focusInEvent(event);
}

void TextBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        shown_ = QStaticText();
        shown_.setTextFormat(Qt::PlainText);
    }
    QLineEdit::changeEvent(event);
}

void TextBox::SetText(const std::string& t) {
    const QString q = Q(t);
    if (q != text()) setText(q);
}

void TextBox::SetForeColor(const QColor& c) {
    if (ForeColor() == c) return;
    if (!flat_) return SetPaletteText(c);
    // A flat box draws its text in fore_; its palette is brought along only
    // when QLineEdit draws it (while it is edited), since a palette change
    // costs more than the repaint.
    fore_ = c;
    if (DrawnFromCache())
        update();
    else
        SetPaletteText(c);
}

void TextBox::SetPaletteText(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

QColor TextBox::ForeColor() const {
    return flat_ ? fore_ : palette().color(QPalette::Text);
}

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextArea::DeferTextToPaint() {
    deferred_ = true;
    shown_.setTextFormat(Qt::PlainText);
    before_.setTextFormat(Qt::PlainText);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &TextArea::ApplyText);
}

void TextArea::SetText(const std::string& t) {
    QString q = Q(t);
    if (!deferred_) return Replace(q);
    if (q == (pending_ ? *pending_ : toPlainText())) return;
    pending_ = std::move(q);
    settle_.start();
    viewport()->update(); // the paint that brings it
}

void TextArea::ApplyText() {
    settle_.stop();
    if (!pending_) return;
    const QString text = std::move(*pending_);
    pending_.reset();
    Replace(text);
}

void TextArea::BeforePaint() {
    if (pending_ && !DrawnFromCache()) ApplyText();
}

bool TextArea::DrawnFromCache() const {
    // Editing, selections and a document that scrolls are QPlainTextEdit's own.
    return pending_ && !hasFocus() && isEnabled() && !textCursor().hasSelection() &&
           verticalScrollBar()->maximum() == 0 && const_cast<TextArea*>(this)->Fits();
}

bool TextArea::Fits() {
    // Laid out as the document lays out its first block: the document's
    // margin all round, wrapped at the viewport's width as the box wraps.
    // Line breaks and tabs the document lays out in its own way.
    if (pending_->contains(u'\n') || pending_->contains(u'\t')) return false;
    const qreal margin = document()->documentMargin();
    const qreal width = viewport()->width() - 2 * margin;
    if (shown_.text() != *pending_ || shown_.textWidth() != width) {
        std::swap(shown_, before_);
        if (shown_.text() != *pending_ || shown_.textWidth() != width) {
            shown_.setText(*pending_);
            shown_.setTextWidth(width);
            shown_.setTextOption(document()->defaultTextOption());
            shown_.prepare(QTransform(), font());
        }
    }
    return shown_.size().height() + 2 * margin <= viewport()->height();
}

void TextArea::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        shown_ = before_ = QStaticText();
        shown_.setTextFormat(Qt::PlainText);
        before_.setTextFormat(Qt::PlainText);
    }
    QPlainTextEdit::changeEvent(event);
}

namespace {

// Events through which a person reads or edits the box's document.
bool ReachesTheText(QEvent::Type type) {
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::InputMethodQuery:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TextArea::event(QEvent* event) {
    if (pending_ && ReachesTheText(event->type())) ApplyText();
    return QPlainTextEdit::event(event);
}

bool TextArea::viewportEvent(QEvent* event) {
    if (pending_ && ReachesTheText(event->type())) ApplyText();
    if (event->type() == QEvent::Paint && pending_) {
        if (!DrawnFromCache()) {
            ApplyText(); // not laid out before the paint: the document draws it
        } else {
            // Where the document would draw it: its margin in from the top left.
            const qreal margin = document()->documentMargin();
            QPainter painter(viewport());
            painter.setPen(palette().color(QPalette::Text));
            painter.drawStaticText(QPointF(margin, margin), shown_);
            return true;
        }
    }
    return QPlainTextEdit::viewportEvent(event);
}

void TextArea::Replace(const QString& q) {
    if (q == toPlainText()) return;
    // Replaced in place: setPlainText builds a new document every time. As
    // with setPlainText, the logic's text is no edit to undo, and the box
    // shows it from its start.
    QTextDocument* doc = document();
    doc->setUndoRedoEnabled(false);
    QTextCursor edit(doc);
    edit.beginEditBlock(); // laid out once, at its end
    // The new text goes in after the old one, which then goes: a text cursor
    // at the start stays there, and is moved there only if it was not.
    const int old = doc->characterCount() - 1;
    edit.setPosition(old);
    edit.insertText(q);
    edit.setPosition(0);
    edit.setPosition(old, QTextCursor::KeepAnchor);
    edit.removeSelectedText();
    edit.endEditBlock();
    doc->setUndoRedoEnabled(true);
    const QTextCursor shown = textCursor();
    if (shown.position() != 0 || shown.hasSelection()) setTextCursor(QTextCursor(doc));
    verticalScrollBar()->setValue(0);
}

Label::Label(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

bool Label::DrawnFromCache() const {
    // One line of plain text at the top, left or centred, as the window's
    // captions are, enabled; anything else is QLabel's.
    const Qt::Alignment a = alignment();
    const Qt::Alignment h = a & Qt::AlignHorizontal_Mask;
    return isEnabled() && !text().isEmpty() && textFormat() == Qt::PlainText && !wordWrap() &&
           indent() <= 0 && margin() == 0 && (a & Qt::AlignVertical_Mask) == Qt::AlignTop &&
           (h == Qt::AlignLeft || h == Qt::AlignHCenter) && !text().contains(u'\n') &&
           !text().contains(u'&') && !text().contains(u'\t') && pixmap().isNull() && !movie() &&
           layoutDirection() == Qt::LeftToRight;
}

void Label::paintEvent(QPaintEvent* event) {
    if (!DrawnFromCache()) return QLabel::paintEvent(event);
    if (!shown_ || shown_->text() != text()) {
        // One line, as QPainter::drawText lays out a caption that fits no width.
        shown_ = std::make_unique<QTextLayout>(text(), font());
        shown_->setCacheEnabled(true);
        shown_->beginLayout();
        QTextLine line = shown_->createLine();
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
        shown_->endLayout();
    }
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    // Where QPainter puts it: centred to the fraction of a pixel, clipped when it does not fit.
    const QRect box = contentsRect();
    const QTextLine line = shown_->lineAt(0);
    const qreal advance = line.horizontalAdvance();
    const qreal x = (alignment() & Qt::AlignHCenter) ? (box.width() - advance) / 2 : 0;
    if (advance > box.width() || line.height() > box.height()) painter.setClipRect(box);
    line.draw(&painter, QPointF(box.x() + x, box.y()));
}

void Label::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) shown_.reset();
    QLabel::changeEvent(event);
}

void Label::SetCaption(const std::string& c) {
    const QString q = Q(c);
    if (q != text()) setText(q);
}

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // QComboBox makes a text that equals an item a pick when editing ends (the
    // focus leaves the box, also for its own popup); only a pick from the list
    // selects here.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    // A pick from the list selects that item.
    connect(this, &QComboBox::activated, this, [this](int index) {
        listIndex_ = index;
        emit Click();
    });
    // Typed text selects no item; the text stays as typed.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        listIndex_ = -1;
        const int cursor = lineEdit()->cursorPosition();
        const QSignalBlocker block(this);
        setCurrentIndex(-1);
        setEditText(text);
        lineEdit()->setCursorPosition(cursor);
    });
    // Enter in the text field picks nothing.
    lineEdit()->installEventFilter(this);
}

bool ComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return QComboBox::eventFilter(watched, event);
}

// The wheel over the closed list would step the selection and raise Click; the
// event goes on to the containers instead. The open list scrolls as usual.
void ComboBox::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void ComboBox::showPopup() {
    emit ListOpening();
    QComboBox::showPopup();
}

std::string ComboBox::ListText(int position) const {
    if (position < 0 || position >= count()) return "";
    return S(itemText(position));
}

void ComboBox::SetListIndex(int position) {
    {
        const QSignalBlocker block(this);
        setCurrentIndex(position);
    }
    listIndex_ = position >= 0 && position < count() ? position : -1;
    if (listIndex_ >= 0) emit Click();
}

Line::Line(QWidget* parent, QPoint from, QPoint to) : QWidget(parent), from_(from), to_(to) {
    const QRect box = QRect(from, to).normalized();
    setGeometry(box.adjusted(0, 0, 1, 1));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Line::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(from_ - pos(), to_ - pos());
}

void GroupFrame::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QFontMetrics fm(font());
    const int lineY = fm.height() / 2;
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(QRect(0, lineY, width() - 1, height() - lineY - 1));
    painter.setPen(QColor(255, 255, 255));
    painter.drawRect(QRect(1, lineY + 1, width() - 3, height() - lineY - 3));
    const QString caption = title();
    if (caption.isEmpty()) return;
    const QRect text(8, 0, fm.horizontalAdvance(caption) + 4, fm.height());
    // A child's repaint asks for its own area only; the caption is drawn when it is in it.
    if (!event->rect().intersects(text)) return;
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text, Qt::AlignCenter, caption);
}

PictureBox::PictureBox(QWidget* parent) : QFrame(parent) {}

void PictureBox::PlaceChild(QWidget* child, const QRect& box) const {
    child->setGeometry(box.translated(contentsRect().topLeft()));
}

Timer::Timer(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &Timer::Tick);
}

void Timer::SetEnabled(bool on) {
    if (on)
        timer_.start();
    else
        timer_.stop();
}

} // namespace kp
