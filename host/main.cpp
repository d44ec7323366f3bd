#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Tavlimo"));
    app.setApplicationName(QStringLiteral("Tavlimo"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tavlimo"));
    window.setFixedSize(393, 852);
    window.show();
    return app.exec();
}
