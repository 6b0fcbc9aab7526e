#pragma once

#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <string>

#include "ui/skin/SkinImage.h"

class QCheckBox;
class QComboBox;
class QSlider;

namespace vocari::ui {

class CTransparentStatic;

// The page behind the "Opcje" tab: the input and output sound devices, the codec, three
// audio filters and two volume sliders that follow the engine's levels and set them.
// Every choice is stored at once; filters and levels reach the engine at once, devices
// and codec at the next applyAudioSettings (the phone page runs it before each call).
// Each control's objectName is its dialog id. UI thread only.
class CPropOptions : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 283;

    // Loads the audio settings and fills the controls from them as soon as the phone
    // worker has its engine: at once when it has, else within 100 ms of it, or when the
    // page is first shown (which then waits for the engine, as the commands do).
    explicit CPropOptions(QWidget* parent = nullptr);

    // One round of the level-following timer.
    void followLevels();
    // Whether the level-following timer runs: only with a sound device to follow.
    bool followsLevels() const { return levelTimer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void createControls();
    // The engine is there and the login decided, so the sound devices are listed.
    static bool audioListSettled();
    // Once: the audio settings into the controls, the level timer.
    void loadAudioSettings();
    void fillDevices(QComboBox& list, const std::string& names, const std::string& current);
    void filterClicked();
    void sliderMoved(QSlider& slider, int position);
    // Moves a slider to the engine's level after a change of at least 2 percent; gives
    // the slider's position when it was moved.
    static bool follow(QSlider& slider, int level, int& last);

    QComboBox* inputList_ = nullptr;
    QComboBox* outputList_ = nullptr;
    QComboBox* codecList_ = nullptr;
    QCheckBox* noiseBox_ = nullptr;
    QCheckBox* gainBox_ = nullptr;
    QCheckBox* echoBox_ = nullptr;
    QSlider* microphone_ = nullptr;
    QSlider* speaker_ = nullptr;
    CTransparentStatic* microphoneLabel_ = nullptr;
    CTransparentStatic* speakerLabel_ = nullptr;
    QTimer levelTimer_;
    // Asks whether the engine is there, until it is; a child named "engineWait", so a
    // test can count its rounds.
    QTimer engineWait_{this};
    bool audioLoaded_ = false;  // UI thread only

    SkinImage speakerIcon_, microphoneIcon_;
    QRect volumeFrame_;

    // UI thread only: the levels last read from the engine or set by a slider, in
    // percent; -1 before the first.
    int lastOutputLevel_ = -1;
    int lastInputLevel_ = -1;
    bool movingSliders_ = false;  // UI thread only: the timer, not the user, moves them
};

}  // namespace vocari::ui
