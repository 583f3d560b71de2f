#include "ui/styles.h"

#include <QStringList>

const QString MAIN_STYLE = QStringLiteral(R"(
QMainWindow, QWidget { background-color: #121212; color: #e0e0e0; }
QMenuBar { background-color: #1e1e1e; color: #e0e0e0; padding: 4px; }
QMenuBar::item:selected { background-color: #333333; }
QMenu { background-color: #1e1e1e; color: #e0e0e0; border: 1px solid #333333; }
QMenu::item:selected { background-color: #4fc3f7; color: black; }
QPushButton { background-color: #2a2a2a; color: #e0e0e0; border: 1px solid #444444; border-radius: 6px;
              padding: 5px 10px; font-size: 13px; }
QPushButton:hover { background-color: #3a3a3a; border-color: #4fc3f7; }
QPushButton:pressed { background-color: #4fc3f7; color: black; }
QPushButton:checked { background-color: #4fc3f7; color: black; border-color: #4fc3f7; }
QComboBox { background-color: #2a2a2a; color: #e0e0e0; border: 1px solid #444444; border-radius: 4px;
            padding: 4px 8px; }
QComboBox::drop-down { border: none; }
QComboBox QAbstractItemView { background-color: #2a2a2a; selection-background-color: #4fc3f7; }
QSlider::groove:horizontal { height: 6px; background: #333333; border-radius: 3px; }
QSlider::handle:horizontal { background: #4fc3f7; width: 14px; margin: -4px 0; border-radius: 7px; }
QSlider::sub-page:horizontal { background: #4fc3f7; border-radius: 3px; }
QLabel { color: #e0e0e0; }
QTableWidget, QTableView { background-color: #1e1e1e; color: #e0e0e0; gridline-color: #333333;
                           border: 1px solid #333333; }
QTableWidget::item:selected, QTableView::item:selected { background-color: #4fc3f7; color: black; }
QHeaderView::section { background-color: #2a2a2a; padding: 6px; border: 1px solid #333333; }
QTextEdit { background-color: #1e1e1e; color: #e0e0e0; border: 1px solid #333333; border-radius: 6px;
            padding: 8px; }
QLineEdit { background-color: #1e1e1e; color: #e0e0e0; border: 1px solid #444444; border-radius: 4px;
            padding: 6px; }
QDialog { background-color: #121212; }
QStatusBar { background-color: #1e1e1e; color: #aaaaaa; }
)");

const QString SUBTITLE_STYLE = QStringLiteral(R"(
QTextBrowser { background-color: #0d0d0d; color: white; border: none; padding: 8px; }
)");

const QString TITLE_BAR_STYLE = QStringLiteral(R"(
#title_bar { background-color: #222222; }
#title_bar QMenuBar { background: transparent; color: #cccccc; border: none; font-size: 12px; padding: 0;
                      margin: 0; }
#title_bar QMenuBar::item { background: transparent; padding: 7px 12px; }
#title_bar QMenuBar::item:selected { background-color: #333333; border-radius: 3px; color: white; }
#title_bar QMenuBar::item:pressed { background-color: #3a3a3a; }
#title_bar QPushButton { color: #cccccc; background: transparent; border: none; border-radius: 0;
                         font-size: 13px; padding: 0; }
#title_bar QPushButton:hover { background-color: #333333; color: white; }
#title_bar QPushButton#btn_close:hover { background-color: #e81123; color: white; }
#title_bar QPushButton:checked { color: #4fc3f7; background: transparent; }
#title_bar QPushButton#btn_pin { color: #888888; }
#title_bar QPushButton#btn_pin:checked { color: #4fc3f7; }
)");

QStringList ui_font_families()
{
    return {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
}

// Q_INIT_RESOURCE declares a function of the global namespace, so this stays outside any.
void register_assets()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    Q_UNUSED(registered);
}
