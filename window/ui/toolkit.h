#pragma once
// The window toolkit the handlers use: thin controls over Qt Widgets that
// offer the operations the logic needs, with texts as UTF-8 std::string.
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStaticText>
#include <QTextLayout>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kp {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
    return s.toStdString();
}

// Single-line text box; its text has no length limit.
class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent);
    std::string Text() const { return S(text()); }
    // A control is changed only when its value changes, so nothing unchanged is repainted.
    void SetText(const std::string& t);
    void SetForeColor(const QColor& c);
    QColor ForeColor() const;
    // For boxes that change often: a plain one-pixel frame on an opaque box,
    // which looks like the style's frame, and while the box is not edited its
    // centred text drawn from a cached layout where QLineEdit draws it, for a
    // fraction of QLineEdit's cost.
    void SetFlatFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool DrawnFromCache() const;
    bool DrawCachedText(); // false: QLineEdit draws the text

    void SetPaletteText(const QColor& c);

    bool flat_ = false;
    QColor fore_;       // a flat box's text colour; its palette follows when it is edited
    QStaticText shown_; // the text as last drawn
};

// Multi-line text box with a vertical scroll bar.
class TextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    // How long a text is shown from its cached layout before it goes into
    // the document as well.
    static constexpr int kSettleMs = 500;

    explicit TextArea(QWidget* parent);
    std::string Text() const { return S(pending_ ? *pending_ : toPlainText()); }
    void SetText(const std::string& t);
    // From now on a text set is drawn from a layout made once per text, as
    // long as it shows whole without scrolling and the box is not being
    // edited, so that texts that follow one another (a request's empty box,
    // its reply) cost no layout of the document. It goes into the document
    // when a person reaches the box, when it has stood for kSettleMs, or
    // when it cannot be drawn that way (BeforePaint). Text() is always the
    // last text set.
    void DeferTextToPaint();
    // The window is about to be painted: a text set that the cached layout
    // cannot show goes into the document now.
    void BeforePaint();
    void ApplyText();
    // The text shown is drawn from the cached layout, not by the document.
    bool DrawnFromCache() const;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Replace(const QString& text);
    bool Fits(); // the pending text's layout, made if need be, shows whole

    bool deferred_ = false;
    std::optional<QString> pending_; // set, not yet in the document
    // The layouts of the last two texts drawn from the cache (the empty box
    // of a request and its reply, say); shown_ is the pending text's.
    QStaticText shown_, before_;
    QTimer settle_;
};

// A caption: plain text, never read as markup (a port's path, say). A
// caption of one line at the top of the label is drawn from a layout made
// once per text, where QLabel draws it, since captions that change often
// (counters, the result line) would otherwise be laid out at every paint.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent);
    std::string Caption() const { return S(text()); }
    void SetCaption(const std::string& c);
    // The caption is drawn from the cached layout.
    bool DrawnFromCache() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The caption as last drawn, laid out as QPainter lays out a line.
    std::unique_ptr<QTextLayout> shown_;
};

class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(QWidget* parent) : QPushButton(parent) {}
};

// Editable drop-down list. Click is raised when an item is picked from the
// open list or the logic sets the selected position; text in the box, typed
// or not, selects no item and raises nothing, nor does the wheel over the
// closed list.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent);
    std::string ListText(int position) const;    // "" past the last item
    int ListIndex() const { return listIndex_; } // -1: no item selected
    void SetListIndex(int position);
    std::string Text() const { return S(currentText()); }
    void showPopup() override;
signals:
    void Click();
    // The list is about to open: its items may be brought up to date.
    void ListOpening();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int listIndex_ = -1;
};

// A lamp image; the one brought to the front of its container is the one seen.
class Image : public QLabel {
    Q_OBJECT
public:
    explicit Image(QWidget* parent) : QLabel(parent) {}
    void ZOrderFront() { raise(); }
};

// A straight line drawn between two points of its container.
class Line : public QWidget {
    Q_OBJECT
public:
    Line(QWidget* parent, QPoint from, QPoint to);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPoint from_, to_;
};

// A container whose children are placed from the inner edge of its border.
class PictureBox : public QFrame {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent);
    void SetVisible() { setVisible(true); }
    // Places a child at `box`, in pixels from the inside of the border.
    void PlaceChild(QWidget* child, const QRect& box) const;
};

// A frame: a thin border with its caption on the top line.
class GroupFrame : public QGroupBox {
    Q_OBJECT
public:
    explicit GroupFrame(QWidget* parent) : QGroupBox(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

// A timer with a period in milliseconds that ticks while it is on.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent);
    void SetInterval(int ms) { timer_.setInterval(ms); }
    int Interval() const { return timer_.interval(); }
    void SetEnabled(bool on);
    bool Enabled() const { return timer_.isActive(); }
signals:
    void Tick();

private:
    QTimer timer_;
};

// Members of a control array differ by Index, which may have gaps.
template <typename T> class ControlArray {
public:
    T* operator()(int Index) const {
        auto it = members_.find(Index);
        return it == members_.end() ? nullptr : it->second;
    }
    void Add(int Index, T* member) { members_[Index] = member; }
    const std::map<int, T*>& Members() const { return members_; }

private:
    std::map<int, T*> members_;
};

} // namespace kp
