#pragma once

#include <QMainWindow>

// The application window. It grows by slices (playback, subtitles, sentence control, panels);
// for now it is the dark shell the rest is built into.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};
