/*
 * Holds the input text, announces its changes and turns Enter into a trimmed send.
 */
#include "app/features/transfer/chat_input_bar_state.h"

namespace tavlimo {

void ChatInputBarState::setText(const QString& text)
{
    if (text_ == text)
        return;
    // Read before the assignment, so hasTextChanged is emitted only when the text turns empty or
    // stops being empty.
    const bool had = hasText();
    text_ = text;
    emit textChanged();
    if (had != hasText())
        emit hasTextChanged();
}

bool ChatInputBarState::handleKeyPress(int key, int modifiers, bool autoRepeat)
{
    if (autoRepeat || (key != Qt::Key_Return && key != Qt::Key_Enter))
        return false;
    if (modifiers & Qt::ShiftModifier)
        return false;
    submit();
    return true;
}

void ChatInputBarState::submit()
{
    const QString trimmed = text_.trimmed();
    if (trimmed.isEmpty())
        return;
    emit sendRequested(trimmed);
    // text_ keeps its value here; only setText() changes it.
    emit clearRequested();
}

} // namespace tavlimo
