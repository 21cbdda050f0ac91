// What waking 30 times a second costs on this machine by itself, to read the idle figures against:
// a loop that sleeps to the next 1/30 s and does nothing else, or the same with a repeating Qt timer
// on an event loop. Prints the share of one core it used over SECONDS.
//
//   wakeup-floor SECONDS [qt]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr long tickNanoseconds = 1'000'000'000L / 30;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: wakeup-floor SECONDS [qt]\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const bool qt = argc > 2 && std::strcmp(argv[2], "qt") == 0;
    double start = 0;
    if (qt) {
        QCoreApplication application(argc, argv);
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [] {});
        timer.start(1000 / 30);
        start = cpuSeconds();
        QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
        application.exec();
    } else {
        start = cpuSeconds();
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (long tick = 0; tick < 30L * seconds; ++tick) {
            next.tv_nsec += tickNanoseconds;
            if (next.tv_nsec >= 1'000'000'000L) {
                next.tv_nsec -= 1'000'000'000L;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    std::printf("%.2f\n", 100.0 * (cpuSeconds() - start) / seconds);
    return 0;
}
