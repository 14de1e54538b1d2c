#include "ui/toolkit.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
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
    flat_ = true;
}

void TextBox::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!flat_) return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TextBox::SetText(const std::string& t) {
    const QString q = Q(t);
    if (q != text()) setText(q);
}

void TextBox::SetForeColor(const QColor& c) {
    if (palette().color(QPalette::Text) == c) return;
    QPalette p = palette();
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

QColor TextBox::ForeColor() const {
    return palette().color(QPalette::Text);
}

TextArea::TextArea(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void TextArea::SetText(const std::string& t) {
    const QString q = Q(t);
    if (q != toPlainText()) setPlainText(q);
}

Label::Label(QWidget* parent) : QLabel(parent) {}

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
