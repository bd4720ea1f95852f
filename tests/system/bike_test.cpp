// The bicycle computer on the ARM image: start-up, the ride, the screens and their keys, the
// serial clock dialog and the resets, as a rider sees them on the LCD and the console.

#include <string>
#include <vector>

#include "tests/support/screen_text.h"
#include "tests/support/system_fixture.h"

namespace {

using kivo::kMillisecond;
using kivo::kSecond;

class BikeTest : public SystemTest {
protected:
    void SetUp() override
    {
        boot();
        ASSERT_TRUE(run_until_sent("listo para rodar\n\n", 2 * kSecond)) << board.uart0_output();
        run_for(100 * kMillisecond);
    }

    std::string text(unsigned x, unsigned y, unsigned scale, unsigned n)
    {
        return screen_text(board.lcd.picture(), x, y, scale, n);
    }
    // Page titles are as long as their text; the wallpaper shows beyond.
    std::string title(std::size_t n) { return text(177, 104, 1, static_cast<unsigned>(n)); }
    // The unit starts on the last column of the speed field: that column is not compared.
    std::string speed() { return screen_text(board.lcd.picture(), 154, 33, 4, 3, 31); }
    std::string clock() { return text(38, 64, 2, 2) + ":" + text(78, 64, 2, 2); }
    std::string date() { return text(10, 104, 1, 2) + "/" + text(35, 104, 1, 2) + "/" + text(60, 104, 1, 2); }
    std::string weekday() { return text(87, 104, 1, 7); }
    std::string small_value() { return text(113, 139, 4, 3); }
    // The two right cells of an 8-bit value; the first of the three is left as it was when the
    // value has fewer digits.
    std::string small_digits() { return text(145, 139, 4, 2); }
    std::string big_value(unsigned y) { return text(49, y, 4, 5); }

    // A key stroke as a rider makes it: down long enough for the 30 ms debounce, then the loop
    // gets time to act on it.
    void key(unsigned k)
    {
        board.keypad.press(k);
        run_for(60 * kMillisecond);
        board.keypad.release(k);
        run_for(250 * kMillisecond);
    }
    void keys(const std::string &hex)
    {
        for (const char ch : hex) {
            key(static_cast<unsigned>(std::stoul(std::string(1, ch), nullptr, 16)));
        }
    }
    // Push button on PG6 (left) or PG7 (right), low while pressed.
    void button(unsigned pin, kivo::Time hold = 200 * kMillisecond)
    {
        board.ports.drive(kivo::IoPorts::G, pin, false);
        run_for(hold);
        board.ports.drive(kivo::IoPorts::G, pin, std::nullopt);
        run_for(200 * kMillisecond);
    }
    void presses(unsigned pin, int n)
    {
        for (int k = 0; k < n; ++k) {
            button(pin);
        }
    }
    static constexpr unsigned kLeft = 6;
    static constexpr unsigned kRight = 7;

    // Waits for the prompt, then types one line.
    void answer(const std::string &prompt, const std::string &line)
    {
        ASSERT_TRUE(run_until_sent(prompt, 2 * kSecond)) << "no prompt " << prompt << " in\n" << dialog();
        dialog_seen_ = board.uart0_output().size();
        board.uart0.send_from_host(line + "\n");
    }
    void start_dialog()
    {
        dialog_from_ = board.uart0_output().size();
        dialog_seen_ = dialog_from_;
        key(2);
    }
    std::string dialog() { return board.uart0_output().substr(dialog_from_); }

private:
    std::size_t dialog_from_ = 0;
    std::size_t dialog_seen_ = 0;
};

TEST_F(BikeTest, StartsOnTheMenuAtTheLastSecondsOf2016AndRollsOverTenSecondsLater)
{
    EXPECT_EQ(clock(), "23:59");
    EXPECT_EQ(date(), "31/12/16");
    EXPECT_EQ(weekday(), "Domingo");
    EXPECT_EQ(text(148, 218, 1, 3), "ESP");
    EXPECT_EQ(speed(), "  0");
    EXPECT_EQ(text(249, 78, 1, 4), "km/h");
    EXPECT_EQ(title(13), "Configuracion");
    EXPECT_EQ(text(77, 135, 1, 21), "0 Configurar diametro");
    EXPECT_EQ(text(77, 192, 1, 19), "3 Configurar idioma");

    // The clock was set at the end of the boot, a second in (the chip's cycles from SDRAM).
    ASSERT_EQ(runner.run_until(10500 * kMillisecond), kivo::Runner::Stop::TimeReached);
    EXPECT_EQ(clock(), "23:59");
    EXPECT_EQ(speed(), " 10") << "index 10 with the 26-inch wheel";
    ASSERT_EQ(runner.run_until(11500 * kMillisecond), kivo::Runner::Stop::TimeReached);
    EXPECT_EQ(clock(), "00:00");
    EXPECT_EQ(date(), "01/01/17");
}

// The left LED changes at every wheel tick: every 0.72 s at index 10.
TEST_F(BikeTest, LeftLedTogglesAtEveryWheelTick)
{
    run_for(4 * kSecond);
    std::vector<kivo::Time> changes;
    bool last = false;
    for (const kivo::Leds::Change &c : board.leds.history()) {
        if (c.left != last) {
            last = c.left;
            changes.push_back(c.when);
        }
    }
    ASSERT_GE(changes.size(), 4U);
    for (std::size_t k = 1; k < changes.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(changes[k] - changes[k - 1]), static_cast<double>(720 * kMillisecond),
                    static_cast<double>(2 * kMillisecond));
    }
}

// Speed indexes 10, 20 and 40 with the 26-inch wheel, then 40 with the 16-inch wheel.
TEST_F(BikeTest, RideAtThreeSpeedIndexesWithTwoWheels)
{
    run_for(2 * kSecond);
    EXPECT_EQ(speed(), " 10");
    presses(kRight, 10);
    run_for(2 * kSecond);
    EXPECT_EQ(speed(), " 20");
    // Held: one step after 30 ms, another after 1 s, then one every 100 ms: 1 + 1 + 18 steps.
    button(kRight, 1030 * kMillisecond + 1850 * kMillisecond);
    run_for(2 * kSecond);
    EXPECT_EQ(speed(), " 41");

    keys("0");
    EXPECT_EQ(title(16), "Config. diametro");
    keys("0F");
    run_for(2 * kSecond);
    EXPECT_EQ(speed(), " 25");
    EXPECT_EQ(title(13), "Configuracion");
}

TEST_F(BikeTest, SpeedIndexStopsAtZeroWithoutFaulting)
{
    button(kLeft, 1030 * kMillisecond + 1500 * kMillisecond);  // far more than ten steps down
    run_for(3 * kSecond);
    EXPECT_EQ(board.errors.all().size(), 0U);
    presses(kRight, 2);  // index 2: a tick every 3.6 s, 2 km/h with the 26-inch wheel
    run_for(9 * kSecond);
    EXPECT_EQ(speed(), "  2");
}

TEST_F(BikeTest, KeysCAndEGoRoundTheStatisticsRingBothWays)
{
    struct Step {
        unsigned key;
        const char *title;
    };
    const Step ring[] = {
        {0xE, "Distancia maxima"}, {0xE, "Calorias quemadas"}, {0xE, "Velocidad media"},
        {0xE, "Velocidad maxima"}, {0xE, "Configuracion"},     {0xC, "Velocidad maxima"},
        {0xC, "Velocidad media"},  {0xC, "Calorias quemadas"}, {0xC, "Distancia maxima"},
        {0xC, "Configuracion"},
    };
    for (const Step &s : ring) {
        SCOPED_TRACE(s.title);
        key(s.key);
        EXPECT_EQ(title(std::string(s.title).size()), s.title);
    }
    // Keys the menu ignores leave it as it is.
    keys("456789ABDF");
    EXPECT_EQ(title(13), "Configuracion");
    EXPECT_EQ(text(77, 154, 1, 17), "1 Configurar peso");
    // The statistics pages ignore digits.
    keys("C0123");
    EXPECT_EQ(title(16), "Velocidad maxima");
}

TEST_F(BikeTest, WeightIsTypedDigitByDigitUpTo255)
{
    key(1);
    EXPECT_EQ(title(12), "Config. Peso");
    EXPECT_EQ(small_value(), " 70");
    EXPECT_EQ(text(211, 139, 2, 2), "kg");
    struct Case {
        const char *typed;
        const char *shown;
    };
    const Case cases[] = {{"75", " 75"}, {"256", " 25"}, {"255", "255"}, {"07", "  7"}, {"D", "  0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        keys(c.typed);
        EXPECT_EQ(small_value(), c.shown);
        keys("F1");  // leave and come back: the next entry starts afresh
        EXPECT_EQ(small_value(), c.shown) << "F keeps the weight entered";
    }
    keys("F");
    EXPECT_EQ(title(13), "Configuracion");
}

TEST_F(BikeTest, DiameterMarkerFollowsTheChosenWheel)
{
    key(0);
    EXPECT_EQ(text(77, 141, 1, 20), "0) 16  1) 20   2) 24");
    EXPECT_EQ(text(77, 160, 1, 20), ">  26  5) 27   6) 28");
    key(9);
    EXPECT_EQ(text(77, 160, 1, 20), "4) 26  5) 27   6) 28");
    EXPECT_EQ(text(77, 179, 1, 20), "8) 29  >  700C F) OK");
    keys("37AB");
    EXPECT_EQ(text(77, 179, 1, 20), "8) 29  >  700C F) OK");
    key(0);
    EXPECT_EQ(text(77, 141, 1, 20), ">  16  1) 20   2) 24");
    EXPECT_EQ(text(77, 179, 1, 20), "8) 29  9) 700C F) OK");
    key(0xF);
    EXPECT_EQ(title(13), "Configuracion");
}

TEST_F(BikeTest, LanguageChangesEveryLabelAndTheWeekday)
{
    struct Case {
        unsigned key;
        const char *tag, *menu_title, *third_line, *day;
    };
    const Case cases[] = {
        {1, "ENG", " Settings ", "2 Set time ", "Sunday "},
        {2, "DEU", "Konfiguration", "2 Eingestel", "Sonntag"},
        {7, "DEU", "Konfiguration", "2 Eingestel", "Sonntag"},  // any other key: back unchanged
        {0, "ESP", "Configuracion", "2 Configura", "Domingo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        key(3);
        EXPECT_EQ(text(77, 141, 1, 6), "0 Espa");
        EXPECT_TRUE(cell_is(board.lcd.picture(), 77 + 6 * 8, 141, 1, 0xF1)) << "n with tilde";
        key(c.key);
        EXPECT_EQ(text(148, 218, 1, 3), c.tag);
        EXPECT_EQ(title(std::string(c.menu_title).size()), c.menu_title);
        EXPECT_EQ(text(77, 173, 1, 11), c.third_line);
        EXPECT_EQ(weekday(), c.day);
    }
}

// The whole transcript in English, with the two rejected weekdays of the worked example.
TEST_F(BikeTest, SerialDialogSetsTheClockInEnglish)
{
    keys("31");
    start_dialog();
    EXPECT_EQ(title(8), "Set time");
    EXPECT_EQ(text(77, 154, 1, 19), "   Connect the UART");
    const char *answers[][2] = {{"Day: ", "31"},     {"Month: ", "12"},   {"digits): ", "16"},
                                {"Weekday: ", "9"},  {"Weekday: ", "0"},  {"Weekday: ", "1"},
                                {"Hour: ", "23"},    {"Minute: ", "59"},  {"Second: ", "50"}};
    for (const auto &a : answers) {
        answer(a[0], a[1]);
    }
    run_for(300 * kMillisecond);
    const std::string list = "(1: Su, 2: M, 3: T, 4: W, 5: Th, 6: F, 7: Sa):\n - Weekday: ";
    EXPECT_EQ(dialog(), "\nSetting system date\n - Day:  - Month:  - Year (only two digits): Available days " + list +
                            list + list + "Setting system time\n - Hour:  - Minute:   - Second: ");
    EXPECT_EQ(title(9), " Settings");
    EXPECT_EQ(clock(), "23:59");
    EXPECT_EQ(date(), "31/12/16");
    EXPECT_EQ(weekday(), "Sunday ");
    // The clock was set and runs on; the loop re-reads it whenever its own count of seconds,
    // which the dialog did not touch, reaches 60: within 70 s, and by then 2017 has begun.
    run_for(70 * kSecond);
    EXPECT_EQ(date(), "01/01/17") << clock();
}

// Out-of-range answers, a 1000-character line included, are asked for again with the same prompt.
TEST_F(BikeTest, SerialDialogAsksAgainForAnswersOutOfRange)
{
    start_dialog();
    const std::string long_line(1000, '7');
    const char *answers[][2] = {{"Dia: ", "32"},  {"Dia: ", "0"},       {"Dia: ", long_line.c_str()},
                                {"Dia: ", "5"},   {"Mes: ", "13"},      {"Mes: ", "4294967306"}, {"Mes: ", "7"},
                                {"digitos): ", "100"}, {"digitos): ", "21"}, {"semana: ", "3"},
                                {"Hora: ", "24"}, {"Hora: ", "-1"},     {"Hora: ", "8"},
                                {"Minuto: ", "60"}, {"Minuto: ", "4"},  {"Segundo: ", "60"},
                                {"Segundo: ", "30"}};
    for (const auto &a : answers) {
        answer(a[0], a[1]);
    }
    run_for(300 * kMillisecond);
    EXPECT_EQ(dialog(), "\nIntroduzca nueva fecha\n  - Dia:   - Dia:   - Dia:   - Dia:   - Mes:   - Mes:   - Mes:   - An~o (2 "
                        "digitos):   - An~o (2 digitos): Dias disponibles (1: D, 2: L, 3: M, 4: X, 5: J, 6: V, 7: "
                        "S):\n  - Dia semana: Introduzca nueva hora\n  - Hora:   - Hora:   - Hora:   - Minuto:   - "
                        "Minuto:   - Segundo:   - Segundo: ");
    EXPECT_EQ(clock(), "08:04");
    EXPECT_EQ(date(), "05/07/21");
    EXPECT_EQ(weekday(), "Martes ");
    EXPECT_EQ(title(13), "Configuracion");
}

// Leading zeros are not digits the field must hold: "012" is the 12th, and a day typed with a
// run of zeros is still the day; an answer whose significant digits do not fit is asked again.
TEST_F(BikeTest, SerialDialogTakesLeadingZeros)
{
    start_dialog();
    const char *answers[][2] = {{"Dia: ", "012"},        {"Mes: ", "000000000000000000007"},
                                {"digitos): ", "0021"},  {"semana: ", "03"},
                                {"Hora: ", "0000000100"}, {"Hora: ", "08"},
                                {"Minuto: ", "04"},       {"Segundo: ", "00"}};
    for (const auto &a : answers) {
        answer(a[0], a[1]);
    }
    run_for(300 * kMillisecond);
    EXPECT_EQ(date(), "12/07/21");
    EXPECT_EQ(clock(), "08:04");
    EXPECT_NE(dialog().find("  - Hora:   - Hora:   - Minuto: "), std::string::npos) << "100 hours asked again";
    EXPECT_EQ(title(13), "Configuracion");
}

TEST_F(BikeTest, SerialDialogSpeaksGerman)
{
    keys("32");
    start_dialog();
    for (const char *line : {"1", "2", "3", "4", "5", "6", "7"}) {
        board.uart0.send_from_host(std::string(line) + "\n");
        run_for(50 * kMillisecond);
    }
    run_for(300 * kMillisecond);
    EXPECT_EQ(dialog(), "\nGeben Sie das neue Datum\n - Tag:  -  Monat:  - Jahreszahl: Tage verfugbar (1: Son, 2: Mo, "
                        "3: D, 4: Mi, 5: Do, 6: Fr, 7: Sam):\n - Wochentag: Geben sie neue zeit\n - Zeit:  - Minute: "
                        " - Zweite: ");
    EXPECT_EQ(date(), "01/02/03");
    EXPECT_EQ(clock(), "05:06");
    EXPECT_EQ(weekday(), "Mittwo.");
}

// At index 0 the wheel stands still: no tick, no distance, speed 0; one step up starts it again.
TEST_F(BikeTest, WheelAtIndexZeroStandsStillUntilTheNextStepUp)
{
    constexpr unsigned kWheelTickSource = 9;  // timer 4
    presses(kLeft, 10);
    keys("CEE");
    ASSERT_EQ(title(16), "Distancia maxima");
    run_for(2 * kSecond);
    const std::string distance = big_value(139);
    const std::uint64_t ticks = runner.irqs_from(kWheelTickSource);
    run_for(11 * kSecond);
    EXPECT_EQ(runner.irqs_from(kWheelTickSource), ticks);
    EXPECT_EQ(big_value(139), distance);
    EXPECT_EQ(speed(), "  0");

    presses(kRight, 1);  // index 1: a tick every 4.2 s, 1 km/h with the 26-inch wheel
    run_for(9 * kSecond);
    EXPECT_GE(runner.irqs_from(kWheelTickSource), ticks + 2);
    EXPECT_EQ(speed(), "  1");
    EXPECT_NE(big_value(139), distance);
}

// D on the maximum-speed page restarts the maximum from the current speed; D on the distance
// page clears distance, riding time and calories, and leaves the maximum alone.
TEST_F(BikeTest, ResetsOfMaximumAndDistance)
{
    presses(kRight, 10);
    run_for(3 * kSecond);
    presses(kLeft, 10);
    run_for(3 * kSecond);
    key(0xC);
    EXPECT_EQ(small_digits(), "20");
    key(0xD);
    EXPECT_EQ(small_digits(), "10");
    EXPECT_EQ(title(16), "Velocidad maxima");

    keys("EE");
    EXPECT_EQ(title(16), "Distancia maxima");
    EXPECT_NE(big_value(139), "    0");
    key(0xD);
    const std::string after = big_value(139);
    EXPECT_TRUE(after == "    0" || after == "    2") << after;
    key(0xE);
    EXPECT_EQ(title(17), "Calorias quemadas");
    EXPECT_EQ(text(108, 195, 1, 13), "H:0 M:00 S:00");
    EXPECT_EQ(text(177, 130, 4, 1), "0");
    run_for(1 * kSecond);
    EXPECT_EQ(text(108, 195, 1, 13), "H:0 M:00 S:01");
    keys("CCC");
    EXPECT_EQ(title(16), "Velocidad maxima");
    // The 130 ms the keypad handler holds off the wheel tick shortens the next measured period,
    // so key strokes can raise the maximum a little; it was not cleared.
    EXPECT_GE(std::stoi(small_digits()), 10) << small_digits();
}

} // namespace
