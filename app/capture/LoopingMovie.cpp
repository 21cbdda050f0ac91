#include "app/capture/LoopingMovie.h"

#include <chrono>

#include "app/capture/MovieReader.h"

extern "C" {
#include <libavformat/avformat.h>
}

LoopingMovie::LoopingMovie(std::filesystem::path movie, QSize size) {
    decoder_ = std::thread([this, control = control_, movie = std::move(movie), size] {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            long long pictures = 0;
            try {
                MovieReader reader(movie);
                const auto base = reader.hasVideo() ? reader.stream()->time_base : AVRational{1, 30};
                std::int64_t first = AV_NOPTS_VALUE;
                std::int64_t end = AV_NOPTS_VALUE; // when the last picture shown ends
                const auto start = Clock::now();
                // Sleeps until `time` of the movie; false when the player stops meanwhile.
                const auto waitFor = [&](std::int64_t time) {
                    const auto due = start + std::chrono::microseconds(
                                                 av_rescale_q(time - first, base, AVRational{1, 1000000}));
                    std::unique_lock lock(control->mutex);
                    return !control->wake.wait_until(lock, due, [&] { return control->stop; });
                };
                while (auto frame = reader.next(size)) {
                    if (first == AV_NOPTS_VALUE)
                        first = frame->pts;
                    if (!waitFor(frame->pts))
                        return;
                    end = frame->pts + frame->duration;
                    ++pictures;
                    // Posted events die with the object, and the object waits for this thread
                    // before it goes: the call never reaches a destroyed player.
                    QMetaObject::invokeMethod(
                        this,
                        [this, picture = std::move(frame->image)]() mutable { show(std::move(picture)); },
                        Qt::QueuedConnection);
                }
                // The last picture stays for its duration before the next pass.
                if (pictures > 0 && !waitFor(end))
                    return;
            } catch (const MovieReader::Error&) {
            }
            if (pictures == 0)
                return; // nothing to play: the poster stays
        }
    });
}

LoopingMovie::~LoopingMovie() {
    {
        std::lock_guard lock(control_->mutex);
        control_->stop = true;
    }
    control_->wake.notify_all();
    if (decoder_.joinable())
        decoder_.join();
}

void LoopingMovie::show(QImage picture) {
    current_ = std::move(picture);
    ++shown_;
    emit frameChanged();
}
