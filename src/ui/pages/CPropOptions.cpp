/*
 * Builds the audio options page: device and codec drop-downs, three filter check boxes and two
 * level sliders under a hand-painted volume frame. The settings are loaded once: at construction
 * when the engine has settled, from a 100 ms poll once it settles, or on the first show, whichever
 * comes first. The change handlers are connected only after loading, so filling the controls
 * writes nothing back. Each change the user makes goes to the shared audio settings, the settings
 * store and, for filters and levels, the engine. While a sound device exists, a second 100 ms
 * timer pulls the engine's levels into the sliders, and movingSliders_ keeps those moves from
 * being sent back.
 */
#include "ui/pages/CPropOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cstdlib>

#include "resources/SkinResources.h"
#include "settings/AudioSettings.h"
#include "settings/SettingsStore.h"
#include "telephony/PhoneCommands.h"
#include "telephony/PhoneTypes.h"
#include "ui/main/SharedColours.h"
#include "ui/pages/DialogUnits.h"
#include "ui/pages/PageStyle.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"

namespace vocari::ui {
namespace {

// Always the first entry, at index 0, and the one selected when no stored name matches.
const QString kDefaultDevice = QStringLiteral("[domyślne]");

// In the order of the codec index the settings store keeps.
const char* const kCodecs[4] = {
    "duże zużycie pasma (G.711)",
    "mniejsze zużycie pasma (GSM)",
    "małe zużycie pasma (SPEEX)",
    "bardzo małe zużycie pasma (ILBC)",
};

// Filter bits of the engine.
constexpr int kNoiseBit = 1, kGainBit = 2, kEchoBit = 8;

// The period of both the engine poll and the level follower.
constexpr int kFollowPeriodMs = 100;

CTransparentStatic* makeLabel(QWidget* parent, int id, const char* text, const QRect& place) {
    auto* label = new CTransparentStatic(QString::fromUtf8(text), parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(place);
    return label;
}

QComboBox* makeList(QWidget* parent, int id, const QRect& place) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::number(id));
    list->setGeometry(place.x(), place.y(), place.width(), kDropDownHeight);
    // The template's height is the open list's: rows of the list's own height fill it.
    const int rows = (place.height() - kDropDownHeight) / list->fontMetrics().height();
    // The division rounds down, and a template shorter than one row still shows one row; for
    // example, a 200 px place with a 20 px closed box and 15 px rows gives (200 - 20) / 15 = 12
    // rows.
    list->setMaxVisibleItems(std::max(rows, 1));
    list->setInsertPolicy(QComboBox::NoInsert);
    return list;
}

QCheckBox* makeBox(QWidget* parent, int id, const char* text, const QRect& place) {
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    box->setGeometry(place);
    return box;
}

QSlider* makeSlider(QWidget* parent, int id, const QRect& place) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::number(id));
    slider->setGeometry(place);
    slider->setTickPosition(QSlider::NoTicks);
    // The same 0..100 scale that follow() puts the engine's levels into.
    slider->setRange(0, 100);
    slider->setPageStep(10);
    return slider;
}

}  // namespace

CPropOptions::CPropOptions(QWidget* parent)
    : QWidget(parent), speakerIcon_(230, this), microphoneIcon_(231, this) {
    setObjectName(QStringLiteral("137"));
    resize(kWidth, kHeight);
    setFont(dialogFont());
    usePageColours(*this);
    // Painted in one piece by paintEvent, without the system clearing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    createControls();
    volumeFrame_ = QRect(QPoint(10, 208), QPoint(kWidth - 8 - 1, 280 - 1));
    PageKeySwallower::install(*this);

    // The audio settings need the engine's list of sound devices, which is made while
    // the program logs in. Until the login is decided the page is hidden behind the
    // phone page, and the window is not held up waiting for the list.
    if (audioListSettled()) {
        loadAudioSettings();
        // Returning here means engineWait_ is never started.
        return;
    }
    engineWait_.setObjectName(QStringLiteral("engineWait"));
    connect(&engineWait_, &QTimer::timeout, this, [this] {
        if (audioListSettled()) loadAudioSettings();
    });
    engineWait_.start(kFollowPeriodMs);
}

bool CPropOptions::audioListSettled() {
    // Settled means the engine is ready and the registration is neither none nor pending; any
    // other registration state counts.
    const int registration = PhoneGetRegistrationState();
    return PhoneIsReady() && registration != RegistrationNone &&
           registration != RegistrationPending;
}

void CPropOptions::showEvent(QShowEvent* event) {
    // Shown before the engine is there: the page waits for it, as its commands would.
    loadAudioSettings();
    QWidget::showEvent(event);
}

void CPropOptions::loadAudioSettings() {
    if (audioLoaded_) return;
    // Set before any work, so the constructor, the poll and showEvent run the body at most once
    // between them, and the connects below are never doubled.
    audioLoaded_ = true;
    // Stops the poll whichever path got here first; stopping a timer that never started does
    // nothing.
    engineWait_.stop();
    settings::applyAudioSettings();
    const settings::AudioSettings& audio = settings::audioSettings();
    // A level to follow needs a sound device; without one the sliders stay where the
    // user puts them.
    if (!audio.inputDeviceList.empty() || !audio.outputDeviceList.empty()) {
        connect(&levelTimer_, &QTimer::timeout, this, &CPropOptions::followLevels);
        levelTimer_.start(kFollowPeriodMs);
    }

    fillDevices(*inputList_, audio.inputDeviceList, audio.inputDevice);
    fillDevices(*outputList_, audio.outputDeviceList, audio.outputDevice);
    for (const char* codec : kCodecs) codecList_->addItem(QString::fromUtf8(codec));
    codecList_->setCurrentIndex(audio.codecIndex);
    // A nonzero result of the mask and the bit converts to checked.
    noiseBox_->setChecked(audio.filterMask & kNoiseBit);
    echoBox_->setChecked(audio.filterMask & kEchoBit);
    gainBox_->setChecked(audio.filterMask & kGainBit);

    // Connected only now: filling the lists is not a choice of the user's.
    connect(inputList_, &QComboBox::currentIndexChanged, this, [this] {
        settings::audioSettings().inputDevice = inputList_->currentText().toStdString();
        settings::SettingsStore().writeString(settings::values::kAudioInDevice,
                                              settings::audioSettings().inputDevice);
    });
    connect(outputList_, &QComboBox::currentIndexChanged, this, [this] {
        settings::audioSettings().outputDevice = outputList_->currentText().toStdString();
        settings::SettingsStore().writeString(settings::values::kAudioOutDevice,
                                              settings::audioSettings().outputDevice);
    });
    connect(codecList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box with no current item reports -1, which is not stored.
        if (index < 0) return;
        settings::audioSettings().codecIndex = index;
        settings::SettingsStore().writeDword(settings::values::kQuality,
                                             static_cast<uint32_t>(index));
    });
    // clicked, unlike toggled, is not emitted by setChecked, so only the user's clicks rewrite the
    // filters.
    for (QCheckBox* box : {noiseBox_, gainBox_, echoBox_})
        connect(box, &QCheckBox::clicked, this, &CPropOptions::filterClicked);
    for (QSlider* slider : {microphone_, speaker_}) {
        // valueChanged also fires for the follower's setValue; sliderMoved drops those while
        // movingSliders_ is set.
        connect(slider, &QSlider::valueChanged, this,
                [this, slider](int position) { sliderMoved(*slider, position); });
    }
}

void CPropOptions::createControls() {
    makeLabel(this, 1050, "Urządzenie wejściowe:", dialogRect(8, 2, 74, 8));
    inputList_ = makeList(this, 1006, dialogRect(7, 13, 152, 104));
    makeLabel(this, 1049, "Urządzenie wyjściowe:", dialogRect(8, 29, 74, 8));
    outputList_ = makeList(this, 1015, dialogRect(7, 40, 152, 90));
    makeLabel(this, 1048, "Kodek:", dialogRect(10, 61, 25, 8));
    codecList_ = makeList(this, 1028, dialogRect(34, 58, 125, 61));
    noiseBox_ = makeBox(this, 1029, "Filtr przeciwszumowy", dialogRect(10, 78, 83, 10));
    gainBox_ = makeBox(this, 1031, "Aktywna kontrola wzmocnienia", dialogRect(10, 92, 114, 10));
    echoBox_ = makeBox(this, 1030, "Filtr przeciw echu", dialogRect(10, 106, 71, 10));
    microphoneLabel_ = makeLabel(this, 1037, "Mikrofon:", dialogRect(38, 140, 35, 9));
    speakerLabel_ = makeLabel(this, 1038, "Głośnik:", dialogRect(113, 140, 35, 9));
    microphone_ = makeSlider(this, 1024, dialogRect(20, 149, 62, 17));
    speaker_ = makeSlider(this, 1022, dialogRect(91, 149, 59, 17));
}

void CPropOptions::fillDevices(QComboBox& list, const std::string& names,
                               const std::string& current) {
    list.addItem(kDefaultDevice);
    const QString wanted = QString::fromStdString(current);
    int selected = 0;
    std::size_t start = 0;
    // Names are separated by newlines; for "A\n\nB" start runs 0, 2, 3, 5, adding "A", skipping
    // the empty piece and adding "B", since a missing newline (npos) is clamped to the end of the
    // string.
    while (start < names.size()) {
        const std::size_t end = std::min(names.find('\n', start), names.size());
        if (end > start) {
            const QString name = QString::fromStdString(names.substr(start, end - start));
            list.addItem(name);
            // The later of two equal names wins.
            if (name.compare(wanted, Qt::CaseInsensitive) == 0) selected = list.count() - 1;
        }
        start = end + 1;
    }
    // With no match, selected stays 0 and the default entry is chosen.
    list.setCurrentIndex(selected);
}

void CPropOptions::filterClicked() {
    // Rebuilt from the three boxes alone: any other bit of the stored mask goes.
    const int mask = (noiseBox_->isChecked() ? kNoiseBit : 0) +
                     (echoBox_->isChecked() ? kEchoBit : 0) +
                     (gainBox_->isChecked() ? kGainBit : 0);
    // For example, noise and gain checked give 1 + 0 + 2 = 3, which goes to the shared settings,
    // the engine and the store alike.
    settings::audioSettings().filterMask = static_cast<uint32_t>(mask);
    PhoneSetFilters(mask);
    settings::SettingsStore().writeDword(settings::values::kFilters, static_cast<uint32_t>(mask));
}

void CPropOptions::sliderMoved(QSlider& slider, int position) {
    // Set while followLevels moves the sliders, so the engine's own level is not sent back to it
    // from here.
    if (movingSliders_) return;
    if (&slider == microphone_) {
        // Recording the user's level means the follower's next reading matches it and does not
        // move the slider again.
        lastInputLevel_ = position;
        PhoneSetInputLevel(position);
    } else {
        lastOutputLevel_ = position;
        PhoneSetOutputLevel(position);
    }
}

bool CPropOptions::follow(QSlider& slider, int level, int& last) {
    // last is updated on every call, so the slider moves only when a level differs by 2 or more
    // from the one before; from last 40, a reading of 41 returns false, and a later 45 (change 4)
    // moves the slider to 45.
    const int change = std::abs(last - level);
    last = level;
    if (change < 2) return false;
    slider.setRange(0, 100);
    // A level of -1 places the slider in the middle, at 50.
    slider.setValue(level == -1 ? 50 : level);
    return true;
}

void CPropOptions::followLevels() {
    // Marks the sliders' valueChanged from follow() as the follower's own, for sliderMoved to
    // ignore.
    movingSliders_ = true;
    const int output = PhoneGetOutputLevel();
    // The slider clamps a level outside 0..100; the engine gets the clamped one back.
    if (follow(*speaker_, output, lastOutputLevel_)) PhoneSetOutputLevel(speaker_->value());
    const int input = PhoneGetInputLevel();
    // Unlike the speaker, a microphone level of -1 only moves the slider to 50 and is not written
    // back to the engine.
    if (follow(*microphone_, input, lastInputLevel_) && input != -1)
        PhoneSetInputLevel(microphone_->value());
    movingSliders_ = false;
}

void CPropOptions::paintEvent(QPaintEvent*) {
    // Drawn off screen and copied in one step, so the frame never flickers.
    QImage canvas = deviceCanvas(this);
    {
        QPainter p(&canvas);
        // The shared background colour, so the page matches the rest of the window.
        p.fillRect(rect(), backgroundColour());
        drawRoundFrame(p, volumeFrame_);
        drawFrameCaption(p, volumeFrame_, QStringLiteral(" Głośność: "), pageFont(11));
        // Each icon sits 25 px to the left of its label and 2 px above it, so it moves with the
        // label's geometry.
        const QPoint speakerAt = speakerLabel_->geometry().topLeft() - QPoint(25, 2);
        const QPoint microphoneAt = microphoneLabel_->geometry().topLeft() - QPoint(25, 2);
        DrawTransparent(p, speakerAt.x(), speakerAt.y(), speakerIcon_.at(this));
        DrawTransparent(p, microphoneAt.x(), microphoneAt.y(), microphoneIcon_.at(this));
    }
    // The finished canvas replaces the whole widget in one draw, as WA_OpaquePaintEvent expects.
    QPainter(this).drawImage(0, 0, canvas);
}

}  // namespace vocari::ui
