#pragma once

#include "app/features/clipboard/clipboard_screen_state.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavlimo {

// The page that sends a text or one PNG image by hand. What it sends goes to the other devices'
// histories only, never onto their clipboards. A failed send keeps the text and the image for
// another try; signing out drops both.
class ClipboardManualSendState : public ClipboardScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool accountBound READ accountBound NOTIFY changed FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed FINAL)
    Q_PROPERTY(bool imagePicked READ imagePicked NOTIFY changed FINAL)
    Q_PROPERTY(bool sending READ sending NOTIFY changed FINAL)
    Q_PROPERTY(bool tooLarge READ tooLarge NOTIFY changed FINAL)
    Q_PROPERTY(bool textEditable READ textEditable NOTIFY changed FINAL)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed FINAL)
public:
    // Longer text typed or pasted into the field is cut off here.
    static constexpr qsizetype kMaxTextLength = 262'144;
    // The largest PNG file taken (20,000,000 less 1,024 bytes).
    static constexpr qint64 kMaxImageBytes = 19'998'976;

    using ClipboardScreenState::ClipboardScreenState;
    ~ClipboardManualSendState() override;

    bool accountBound() const;
    QString text() const { return text_; }
    void setText(const QString& text);
    bool imagePicked() const { return picked_.has_value(); }
    bool sending() const { return sending_; }
    // The chosen file was over the limit or could not be read.
    bool tooLarge() const { return tooLarge_; }
    bool textEditable() const { return !sending_ && !picked_; }
    bool canSend() const { return !sending_ && (picked_ || !text_.isEmpty()); }

    Q_INVOKABLE void choosePng();
    Q_INVOKABLE void cancelImage();
    Q_INVOKABLE void send();

signals:
    // The controller took the send without an error: the user is told, then the page closes.
    void sent();

protected:
    void rebuild() override;

private:
    QCoro::Task<> choose();
    QCoro::Task<> sendPicked();
    void dropImage();

    QString text_;
    std::optional<QByteArray> picked_;
    bool sending_ = false;
    bool tooLarge_ = false;
};

} // namespace tavlimo
