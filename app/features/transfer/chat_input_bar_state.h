#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The input bar's rules: the send button is on while the field holds anything (blanks too);
// a send passes the text without its leading and trailing blanks and empties the field, and
// sends nothing when only blanks remain; Enter sends, Shift+Enter breaks the line.
class ChatInputBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool hasText READ hasText NOTIFY hasTextChanged FINAL)
public:
    using QObject::QObject;

    QString text() const { return text_; }
    void setText(const QString& text);
    bool hasText() const { return !text_.isEmpty(); }

    // A key press in the field: true when it was the send key and is taken; anything else (a
    // release, a repeat, Shift+Enter) is the field's.
    Q_INVOKABLE bool handleKeyPress(int key, int modifiers, bool autoRepeat);
    Q_INVOKABLE void submit();

signals:
    void textChanged();
    void hasTextChanged();
    void sendRequested(const QString& text);
    // The view empties the field.
    void clearRequested();

private:
    QString text_;
};

} // namespace tavlimo
