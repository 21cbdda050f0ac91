#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <QImage>
#include <QObject>
#include <QSize>

// A movie played muted and over and over as pictures of one size, for the thumbnail of a saved
// recording. One thread decodes at the movie's own pace and hands each picture to the main thread;
// only the picture on show is kept, so a long movie costs no more than a short one. Playing starts
// at once and ends with the object. Main thread only (the decoding thread touches nothing of it).
class LoopingMovie final : public QObject {
    Q_OBJECT
public:
    LoopingMovie(std::filesystem::path movie, QSize size);
    // Stops the decoding thread and waits for it (at most one picture's decoding).
    ~LoopingMovie() override;

    // The picture on show; null before the first one and when the movie cannot be played.
    const QImage& currentFrame() const { return current_; }
    // How many pictures have been shown, across every pass.
    long long framesShown() const { return shown_; }

signals:
    void frameChanged();

private:
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
    };
    void show(QImage picture);

    std::shared_ptr<Control> control_ = std::make_shared<Control>();
    QImage current_;
    long long shown_ = 0;
    std::thread decoder_; // last: started once everything it reaches exists
};
