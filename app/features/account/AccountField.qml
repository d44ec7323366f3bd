import QtQuick
import QtQuick.Controls
import Tavlimo

// One field of an account form's card, with a hairline below unless it is the last; controls
// at its end (send-code, show password) go in `trailing`.
Item {
    id: field
    property string text
    property string placeholder
    property bool secret: false
    property bool readOnly: false
    property bool last: false
    property int hints: Qt.ImhNone
    property int maximumLength: 32767
    property alias input: input
    default property alias trailing: trailingRow.data

    signal edited(string text)
    signal submitted()

    width: parent ? parent.width : 300
    implicitHeight: 48

    // Set imperatively both ways: a binding would be lost on the first keystroke's correction.
    onTextChanged: {
        if (input.text !== text)
            input.text = text
    }

    TextField {
        id: input
        objectName: field.objectName + "Input"
        x: Theme.margin
        width: trailingRow.x - x - 8
        anchors.verticalCenter: parent.verticalCenter
        placeholderText: field.placeholder
        readOnly: field.readOnly
        maximumLength: field.maximumLength
        echoMode: field.secret ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        inputMethodHints: field.hints | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        font.pixelSize: Theme.bodySize
        leftPadding: 0
        rightPadding: 0
        background: null
        // The state may keep less than was typed (a code keeps its digits): show what it kept.
        onTextEdited: {
            field.edited(text)
            if (text !== field.text)
                text = field.text
        }
        Component.onCompleted: text = field.text
        onAccepted: field.submitted()
    }
    Row {
        id: trailingRow
        x: field.width - Theme.margin - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
    Rectangle {
        visible: !field.last
        x: Theme.margin
        anchors.bottom: parent.bottom
        width: parent.width - x
        height: 0.5
        color: Theme.separator
    }
}
