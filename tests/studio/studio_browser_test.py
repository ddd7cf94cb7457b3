"""The studio's page in a real, headless Chromium: pick a picture, render it,
see the spectrogram and the player, download the sound (and the grid), and
compare them with what the command-line tools write for the same options,
byte for byte. Also: the playhead and seeking, the view, rate, palette and
window controls, the spectrogram's download, hiding a picture in a song
(against img2sound --into), a bad picture's message and the cleared result,
the keyboard alone, and a phone-width screen. Exits 77 (skipped) when
Chromium cannot be driven here.

Usage: studio_browser_test.py GRIDWAVE_STUDIO IMG2GRID GRIDWAVE IMG2SOUND"""

import math
import os
import random
import struct
import wave
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_support import Studio, chromium, chromium_missing, png  # noqa: E402

STUDIO = IMG2GRID = GRIDWAVE = IMG2SOUND = None
SKIPPED = 77


def wavy_picture(width, height):
    """A picture nobody drew for this project: rings and a diagonal ramp."""
    def pixel(x, y):
        ring = 0.5 + 0.5 * math.cos(math.hypot(x - width * 0.3, y - height * 0.5) / 3.0)
        return int(255 * min(1.0, ring * (x + y) / (width + height) * 1.6))
    return png(width, height, pixel)


def noise_song(path, seconds, channels=2, rate=44100):
    """A WAV song of quiet random noise (16-bit), written by Python itself."""
    generator = random.Random(7)
    frames = int(seconds * rate)
    with wave.open(path, "wb") as song:
        song.setnchannels(channels)
        song.setsampwidth(2)
        song.setframerate(rate)
        song.writeframes(struct.pack(f"<{frames * channels}h",
                                     *(int(generator.gauss(0, 2500)) for _ in range(frames * channels))))


def ppm_picture(width, height):
    """A binary PPM, a format the browser cannot show but the studio reads."""
    pixels = bytes(v for y in range(height) for x in range(width)
                   for v in ((x * 255) // width, (y * 255) // height, 128))
    return f"P6\n{width} {height}\n255\n".encode() + pixels


class StudioPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="studio-browser-")
        cls.downloads = os.path.join(cls.work.name, "downloads")
        os.mkdir(cls.downloads)
        cls.pictures = {}
        for name, data in [("rings.png", wavy_picture(240, 150)), ("gradient.ppm", ppm_picture(90, 40)),
                           ("broken.png", b"\x89PNG\r\n\x1a\nthis is not really a picture")]:
            path = os.path.join(cls.work.name, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.pictures[name] = path
        cls.songs = {"noise.wav": os.path.join(cls.work.name, "noise.wav"),
                     "tones.flac": os.path.join(cls.work.name, "tones.flac")}
        noise_song(cls.songs["noise.wav"], 5)
        # A FLAC song of 24-bit samples at 48 kHz: img2sound's own sound of a picture.
        subprocess.run([IMG2SOUND, cls.pictures["gradient.ppm"], cls.songs["tones.flac"], "--duration", "4",
                        "--rate", "48000", "--bits", "24", "--peak", "-6"], check=True, capture_output=True)
        cls.studio = Studio(STUDIO)
        cls.driver = chromium(1280, 800, cls.downloads)
        cls.driver.set_script_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        left = cls.studio.left_files()
        status = cls.studio.stop()
        messages = cls.studio.messages()
        cls.studio.cleanup()
        cls.work.cleanup()
        assert left == [], f"the studio left files behind: {left}"
        assert status == 0, f"the studio ended with status {status}: {messages[-3000:]}"

    # Helpers -------------------------------------------------------------

    def element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open_page(self):
        self.driver.get(self.studio.url)
        self.wait_for(lambda: self.js("return document.readyState") == "complete", "the page to load")

    def wait_for(self, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        self.fail(f"waited {seconds} s for {what}")

    def pick(self, name):
        self.element("picture").send_keys(self.pictures[name])

    def set_options(self, mode, values):
        from selenium.webdriver.support.ui import Select
        Select(self.element("mode")).select_by_value(mode)
        defaults = {"duration": "10", "low": "", "high": "", "rows": "", "db-range": "60"}
        for field, value in {**defaults, **values}.items():
            if field in ("noise", "invert", "scale"):
                continue
            self.js("arguments[0].value = arguments[1]", self.element(field), value)
        if mode == "img2sound":
            Select(self.element("scale")).select_by_value(values.get("scale", "log"))
        for box in ("noise", "invert"):
            checkbox = self.element(box)
            if checkbox.is_enabled() and checkbox.is_selected() != bool(values.get(box)):
                checkbox.click()

    def render_and_wait(self, click=True):
        """Renders (by clicking, unless the caller pressed a key) and waits for
        the result; returns the status line."""
        self.js("document.getElementById('status').textContent = ''")
        if click:
            self.element("render").click()
        self.wait_for(lambda: self.element("render").is_enabled() and
                      (self.element("status").text or self.element("error").is_displayed()), "the render")
        return self.element("status").text

    def assert_result_shown(self, seconds):
        self.assertFalse(self.element("error").is_displayed(), self.element("error").text)
        spectrogram = self.element("spectrogram")
        self.assertTrue(spectrogram.is_displayed())
        self.wait_for(lambda: self.js("return arguments[0].complete && arguments[0].naturalWidth", spectrogram),
                      "the spectrogram picture")
        self.assertGreater(self.js("return arguments[0].naturalWidth", spectrogram), 600)
        self.assertGreater(spectrogram.size["width"], 300)
        sound = self.element("sound")
        self.assertTrue(sound.get_attribute("src").startswith("blob:"))
        self.wait_for(lambda: self.js("return arguments[0].readyState", sound) >= 1, "the sound's length")
        self.assertAlmostEqual(self.js("return arguments[0].duration", sound), seconds, delta=0.01)

    def download(self, link_id):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        link = self.element(link_id)
        self.assertTrue(link.is_displayed())
        expected = link.get_attribute("download")
        link.click()
        path = os.path.join(self.downloads, expected)
        self.wait_for(lambda: os.path.exists(path) and not any(n.endswith(".crdownload")
                                                             for n in os.listdir(self.downloads)),
                      f"the download of {expected}")
        with open(path, "rb") as f:
            return f.read()

    def select(self, element_id, value):
        from selenium.webdriver.support.ui import Select
        Select(self.element(element_id)).select_by_value(value)

    def plot_area(self):
        """The plot area the studio sent, checked against the picture itself: the
        frame's black line lies just outside it, white margin beyond that."""
        plot = self.js("return plot")
        edges = self.driver.execute_async_script("""
            const [img, p, done] = arguments;
            const c = document.createElement("canvas");
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext("2d");
            g.drawImage(img, 0, 0);
            const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
            const middle = Math.round(p.y + p.height / 2), centre = Math.round(p.x + p.width / 2);
            done({left: at(p.x - 1, middle), beyond_left: at(p.x - 3, middle),
                  right: at(p.x + p.width, middle), top: at(centre, p.y - 1), bottom: at(centre, p.y + p.height)});
        """, self.element("spectrogram"), plot)
        for side in ("left", "right", "top", "bottom"):
            self.assertLess(max(edges[side]), 60, f"no frame line at the plot area's {side}: {edges}")
        self.assertGreater(min(edges["beyond_left"]), 200, edges)
        return plot

    def playhead_x(self):
        """The playhead's left edge in the picture's own pixels, and the scale."""
        return self.js("""
            const img = document.getElementById("spectrogram"), line = document.getElementById("playhead");
            const box = img.getBoundingClientRect(), scale = box.width / img.naturalWidth;
            return [line.getBoundingClientRect().left - box.left, scale, getComputedStyle(line).display];
        """)

    def current_time(self):
        return self.js("return document.getElementById('sound').currentTime")

    # Tests ---------------------------------------------------------------

    def test_playhead_follows_the_player_and_the_spectrogram_seeks(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        self.open_page()
        self.pick("rings.png")
        self.set_options("img2sound", {"duration": "4"})
        self.render_and_wait()
        self.assert_result_shown(4.0)
        plot = self.plot_area()
        self.assertEqual((plot["width"], plot["height"], plot["start"], plot["duration"]), (700, 300, 0, 4))
        for seconds in (0.0, 1.3, 3.7):
            self.js("const s = document.getElementById('sound'); s.currentTime = arguments[0];", seconds)
            expected = plot["x"] + seconds / 4 * plot["width"]
            self.wait_for(lambda: abs(self.current_time() - seconds) < 1e-3, "the seek")
            self.wait_for(lambda: abs(self.playhead_x()[0] - expected * self.playhead_x()[1]) <= 2,
                          f"the playhead at {seconds} s ({self.playhead_x()} against {expected})", 5)
            left, scale, display = self.playhead_x()
            self.assertNotEqual(display, "none")
            print(f"\nplayhead at {seconds} s: {left:.1f} px, expected {expected * scale:.1f} px", file=sys.stderr)
        # While playing, it moves on its own (muted: no sound card needed).
        self.js("const s = document.getElementById('sound'); s.muted = true; s.currentTime = 0; s.play();")
        self.wait_for(lambda: self.current_time() > 0.3, "the sound to play", 10)
        self.js("document.getElementById('sound').pause()")
        now = self.current_time()
        self.wait_for(lambda: abs(self.playhead_x()[0] - (plot["x"] + now / 4 * plot["width"]) * self.playhead_x()[1]) <= 2,
                      "the playhead to follow the playing sound", 5)
        # A click a quarter of the way across the plot area seeks there.
        spectrogram = self.element("spectrogram")
        left, scale, _ = self.playhead_x()
        box = spectrogram.rect
        target = (plot["x"] + 0.25 * plot["width"]) * scale
        ActionChains(self.driver).move_to_element_with_offset(
            spectrogram, round(target - box["width"] / 2), round((plot["y"] + 100) * scale - box["height"] / 2)).click().perform()
        self.wait_for(lambda: abs(self.current_time() - 1.0) < 4 / plot["width"] / scale * 1.5,
                      f"the click to seek to 1 s (at {self.current_time()})", 5)
        # A click outside the plot area (on the axis labels) does not.
        ActionChains(self.driver).move_to_element_with_offset(
            spectrogram, round(10 - box["width"] / 2), 0).click().perform()
        time.sleep(0.2)
        self.assertAlmostEqual(self.current_time(), 1.0, delta=0.05)
        # The arrow keys move it by a second when the spectrogram has focus.
        spectrogram.send_keys(Keys.ARROW_RIGHT)
        self.wait_for(lambda: abs(self.current_time() - 2.0) < 0.05, "the arrow key to seek", 5)
        spectrogram.send_keys(Keys.HOME)
        self.wait_for(lambda: self.current_time() < 0.01, "Home to seek to the start", 5)

    def test_each_new_control_changes_what_is_rendered(self):
        self.open_page()
        self.pick("rings.png")
        self.set_options("img2sound", {"duration": "2"})
        self.render_and_wait()
        self.assert_result_shown(2.0)
        base_picture = self.download("download-spectrogram")
        base_sound = self.download("download-sound")
        for control, value, changes_sound in [("palette", "grey", False), ("window", "rectangular", False),
                                              ("rate", "22050", True), ("view", "sox", True)]:
            with self.subTest(control=control):
                self.open_page()
                self.pick("rings.png")
                self.set_options("img2sound", {"duration": "2"})
                self.select(control, value)
                status = self.render_and_wait()
                self.assert_result_shown(2.0)
                self.assertNotEqual(self.download("download-spectrogram"), base_picture)
                sound = self.download("download-sound")
                self.assertEqual(sound != base_sound, changes_sound)
                if changes_sound:
                    path = os.path.join(self.work.name, "cli-control.wav")
                    subprocess.run([IMG2SOUND, self.pictures["rings.png"], path, "--duration", "2",
                                    f"--{control}", value], check=True, capture_output=True)
                    with open(path, "rb") as f:
                        self.assertEqual(sound, f.read(), f"the studio's sound with {control} {value} differs")
                if control == "view":
                    # SoX's view: a linear axis from 0 Hz; the spectrogram shows that range.
                    self.assertTrue(self.element("low").get_attribute("disabled"))
                print(f"\n{control} {value}: {status}", file=sys.stderr)

    def test_the_spectrogram_downloads_as_its_picture(self):
        self.open_page()
        self.pick("rings.png")
        self.set_options("img2sound", {"duration": "1"})
        self.render_and_wait()
        self.assert_result_shown(1.0)
        self.assertEqual(self.element("download-spectrogram").get_attribute("download"), "rings-spectrogram.png")
        picture = self.download("download-spectrogram")
        self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
        # The very picture shown.
        self.assertEqual(self.element("download-spectrogram").get_attribute("href"),
                         self.element("spectrogram").get_attribute("src"))
        width, height = struct.unpack(">II", picture[16:24])
        self.assertEqual(width, self.js("return document.getElementById('spectrogram').naturalWidth"))
        self.assertGreater(height, 300)

    def test_a_picture_hidden_in_a_song_is_img2sound_into_byte_for_byte(self):
        for song, at, level, suffix in [("noise.wav", "1", "-6", "wav"), ("tones.flac", "0.5", "-20", "flac")]:
            with self.subTest(song=song):
                self.open_page()
                self.pick("rings.png")
                self.set_options("img2sound", {"duration": "3"})
                self.element("song").send_keys(self.songs[song])
                self.js("arguments[0].value = arguments[1]; arguments[2].value = arguments[3]",
                        self.element("at"), at, self.element("level"), level)
                self.assertTrue(self.element("rate").get_attribute("disabled"))  # the song's rate
                status = self.render_and_wait()
                print(f"\nhidden in {song}: {status}", file=sys.stderr)
                self.assertIn(f"hidden in {song}", status)
                seconds = 5.0 if suffix == "wav" else 4.0
                self.assert_result_shown(seconds)
                self.assertEqual(self.element("download-sound").get_attribute("download"),
                                 f"rings-in-{song.split('.')[0]}.{suffix}")
                mix = self.download("download-sound")
                path = os.path.join(self.work.name, f"cli-mix.{suffix}")
                subprocess.run([IMG2SOUND, self.pictures["rings.png"], path, "--duration", "3", "--into",
                                self.songs[song], "--at", at, "--level", level], check=True, capture_output=True)
                with open(path, "rb") as f:
                    self.assertEqual(mix, f.read(), f"the studio's mix differs from img2sound --into {song}")
        # Removing the song renders the picture alone again.
        self.element("song-clear").click()
        self.assertFalse(self.element("rate").get_attribute("disabled"))
        self.render_and_wait()
        self.assert_result_shown(3.0)

    def test_a_failed_render_clears_the_previous_result(self):
        self.open_page()
        self.pick("rings.png")
        self.set_options("img2sound", {"duration": "1"})
        self.render_and_wait()
        self.assert_result_shown(1.0)
        self.element("song").send_keys(self.songs["noise.wav"])
        self.js("arguments[0].value = '4.5'", self.element("at"))  # 1 s from 4.5 s runs past the song's end
        self.render_and_wait()
        error = self.element("error")
        self.assertTrue(error.is_displayed())
        self.assertIn("past the song's end", error.text)
        self.assertNotIn("/", error.text.split("song's end")[0])  # no scratch path in the message
        self.assertFalse(self.element("spectrogram").is_displayed())
        self.assertFalse(self.element("playhead").is_displayed())
        self.assertFalse(self.js("return arguments[0].hasAttribute('src')", self.element("sound")))
        for link in ("download-sound", "download-spectrogram", "download-grid"):
            self.assertIsNone(self.element(link).get_attribute("href"), link)
            self.assertEqual(self.element(link).get_attribute("aria-disabled"), "true", link)

    def test_gridwave_mode_gives_the_bytes_of_img2grid_and_gridwave(self):
        picture = self.pictures["rings.png"]
        for values, img2grid_options in [({}, []),
                                         ({"rows": "60", "db-range": "45", "invert": True},
                                          ["--height", "60", "--db-range", "45", "--invert"])]:
            with self.subTest(options=img2grid_options):
                self.open_page()
                self.pick("rings.png")
                self.set_options("gridwave", values)
                status = self.render_and_wait()
                print(f"\ngridwave mode, {img2grid_options or 'defaults'}: {status}", file=sys.stderr)
                self.assert_result_shown(802000 / 44100)
                self.assertFalse(self.element("download-grid").get_attribute("hidden"))
                sound = self.download("download-sound")
                grid = self.download("download-grid")
                subprocess.run([IMG2GRID, picture, os.path.join(self.work.name, "cli.grid"), *img2grid_options],
                               check=True)
                with open(os.path.join(self.work.name, "cli.grid"), "rb") as f:
                    self.assertEqual(grid, f.read(), "the studio's grid differs from img2grid's")
                wav = os.path.join(self.work.name, "cli.wav")
                subprocess.run([GRIDWAVE, os.path.join(self.work.name, "cli.grid"), wav, "rings.png"], check=True,
                               stdout=subprocess.DEVNULL)
                with open(wav, "rb") as f:
                    self.assertEqual(sound, f.read(), "the studio's sound differs from img2grid + gridwave")

    def test_img2sound_mode_gives_the_bytes_of_img2sound(self):
        picture = self.pictures["rings.png"]
        for values, seconds, cli in [
                ({}, 10.0, []),
                ({"duration": "3", "low": "200", "high": "8000", "scale": "linear", "rows": "50", "noise": True,
                  "db-range": "40", "invert": True}, 3.0,
                 ["--duration", "3", "--low", "200", "--high", "8000", "--scale", "linear", "--rows", "50",
                  "--noise", "--db-range", "40", "--invert"])]:
            with self.subTest(options=cli):
                self.open_page()
                self.pick("rings.png")
                self.set_options("img2sound", values)
                status = self.render_and_wait()
                print(f"\nimg2sound mode, {cli or 'defaults'}: {status}", file=sys.stderr)
                self.assert_result_shown(seconds)
                self.assertFalse(self.element("download-grid").is_displayed())
                sound = self.download("download-sound")
                path = os.path.join(self.work.name, "cli-img2sound.wav")
                subprocess.run([IMG2SOUND, picture, path, *cli], check=True)
                with open(path, "rb") as f:
                    self.assertEqual(sound, f.read(), "the studio's sound differs from img2sound's")

    def test_the_example_picture_renders_without_picking_one(self):
        self.open_page()
        status = self.render_and_wait()
        print(f"\nexample picture, default options: {status}", file=sys.stderr)
        self.assert_result_shown(10.0)

    def test_a_picture_the_browser_cannot_show_still_renders(self):
        self.open_page()
        self.pick("gradient.ppm")
        self.wait_for(lambda: self.element("preview-missing").is_displayed(), "the note about the preview")
        self.set_options("gridwave", {})
        self.render_and_wait()
        self.assert_result_shown(802000 / 44100)

    def test_a_bad_picture_gives_a_clear_message(self):
        self.open_page()
        self.pick("broken.png")
        self.render_and_wait()
        error = self.element("error")
        self.assertTrue(error.is_displayed())
        self.assertIn("broken.png", error.text)
        self.assertIn("not", error.text)
        # A bad option is named too, and a good picture then clears the message.
        self.pick("rings.png")
        self.set_options("img2sound", {"duration": "500"})
        self.render_and_wait()
        self.assertIn("duration", self.element("error").text)
        self.set_options("img2sound", {"duration": "1"})
        self.render_and_wait()
        self.assertFalse(self.element("error").is_displayed())
        self.assert_result_shown(1.0)

    def test_the_keyboard_alone_reaches_every_control_and_renders(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        self.open_page()
        order = []
        for _ in range(30):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            focused = self.js("return document.activeElement.id")
            order.append(focused)
            if focused == "render":
                break
        wanted = ["picture", "mode", "duration", "low", "high", "scale", "rows", "db-range", "noise", "invert", "render"]
        self.assertEqual([i for i in order if i in wanted], wanted, order)
        # Each focused control shows a visible focus ring.
        self.assertNotEqual(self.js("return getComputedStyle(document.activeElement).outlineStyle"), "none")
        # Space ticks a box; Enter on the button renders.
        self.element("invert").send_keys(Keys.SPACE)
        self.assertTrue(self.element("invert").is_selected())
        self.element("invert").send_keys(Keys.SPACE)
        self.element("render").send_keys(Keys.ENTER)
        self.render_and_wait(click=False)
        self.assert_result_shown(10.0)
        # Enter in a number field submits too.
        self.element("duration").clear()
        self.element("duration").send_keys("2", Keys.ENTER)
        self.render_and_wait(click=False)
        self.assert_result_shown(2.0)
        # The download links can be reached and are real links once there is a sound.
        self.assertTrue(self.element("download-sound").get_attribute("href").startswith("blob:"))

    def test_phone_width(self):
        driver = chromium(375, 740)
        try:
            driver.get(self.studio.url)
            from selenium.webdriver.common.by import By
            self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"), 375)
            driver.find_element(By.ID, "render").click()
            deadline = time.monotonic() + 30
            while not driver.find_element(By.ID, "spectrogram").is_displayed() and time.monotonic() < deadline:
                time.sleep(0.05)
            for element_id in ["picture", "mode", "render", "spectrogram", "sound", "download-sound"]:
                box = driver.find_element(By.ID, element_id).rect
                self.assertLessEqual(box["x"] + box["width"], 375, element_id)
            self.assertTrue(driver.find_element(By.ID, "spectrogram").is_displayed())
            self.assertLessEqual(driver.execute_script("return document.documentElement.scrollWidth"), 375)
            # A failed render's message is brought into view, below the fold as it is.
            driver.execute_script("document.getElementById('db-range').value = '0.5'; window.scrollTo(0, 0)")
            driver.find_element(By.ID, "render").click()
            deadline = time.monotonic() + 10
            in_view = "const r = document.getElementById('error').getBoundingClientRect(); " \
                      "return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight"
            while not driver.execute_script(in_view) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(driver.execute_script(in_view), "the message is not in view")
            self.assertFalse(driver.find_element(By.ID, "spectrogram").is_displayed())
        finally:
            driver.quit()


if __name__ == "__main__":
    why = chromium_missing()
    if why:
        print(f"SKIPPED: {why}")
        sys.exit(SKIPPED)
    STUDIO, IMG2GRID, GRIDWAVE, IMG2SOUND = (os.path.abspath(p) for p in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1], verbosity=2)
