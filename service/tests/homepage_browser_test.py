#!/usr/bin/python3
"""The homepage in a real headless browser (Debian's chromium, driven through chromedriver):
search with the keyboard, tick a format, follow a result, and save a picture of the page.

Run through service/testing/kvs-service.sh (KVS_SERVICE_URL set) with the fixture catalogue:
    homepage_browser_test.py SCREENSHOT.png
"""
import os
import sys
import tempfile
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1000,800", "--lang=en", "--user-data-dir=" + tempfile.mkdtemp()):
        options.add_argument(arg)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def results(d):
    return [(r.find_element(By.CLASS_NAME, "title").text, r) for r in d.find_elements(By.CSS_SELECTOR, "li.result")]


def typed_into_search_box(d, wait, base, words):
    """Opens the homepage and types words and Enter once the search box has the focus, as a user
    who sees the cursor there does: a loaded page may take its autofocus a moment later."""
    d.get(base + "/")
    wait.until(lambda d: d.switch_to.active_element.get_attribute("id") == "q")
    d.switch_to.active_element.send_keys(words, Keys.ENTER)


def main():
    base = os.environ["KVS_SERVICE_URL"]
    shot = sys.argv[1]
    d = browser()
    wait = WebDriverWait(d, 20)
    try:
        d.get(base + "/")
        check(d.title == "Korvane Video Search", "homepage title: " + d.title)
        check("66 videos in the library" in d.find_element(By.ID, "count").text, "library size shown")
        check(d.switch_to.active_element.get_attribute("id") == "q", "the search box has the focus")
        # No script comes from anywhere: the page has none at all.
        check(not d.find_elements(By.TAG_NAME, "script"), "no scripts")

        # Search with the keyboard only.
        d.switch_to.active_element.send_keys("harbour", Keys.ENTER)
        wait.until(lambda d: "q=harbour" in d.current_url)
        hits = results(d)
        check(sorted(t for t, _ in hits) == ["Harbour at evening", "Harbour cranes"],
              "two hits for harbour: %s" % [t for t, _ in hits])
        check("2 videos found" in d.find_element(By.ID, "count").text, "count line")
        for title, row in hits:
            meta = row.find_element(By.CLASS_NAME, "meta").text
            imgs = row.find_elements(By.TAG_NAME, "img")
            if title == "Harbour at evening":
                check(meta.startswith("0:12") and "294 bytes" in meta and "avi" in meta, "duration, size, format: " + meta)
                check(len(imgs) == 1 and d.execute_script("return arguments[0].naturalWidth", imgs[0]) == 120,
                      "its thumbnail loaded, 120 pixels wide")
            else:
                check(not imgs and "no picture" in row.text, "a clip without thumbnail shows none")

        # Tick the Avi box with the keyboard (Tab from the search box: button, then the boxes)
        # and search again.
        box = d.find_element(By.CSS_SELECTOR, "input[name=f][value=avi]")
        d.find_element(By.ID, "q").click()
        for _ in range(2):
            d.switch_to.active_element.send_keys(Keys.TAB)
        check(d.switch_to.active_element == box, "Tab reaches the Avi box")
        d.switch_to.active_element.send_keys(Keys.SPACE)
        check(box.is_selected(), "Space ticks it")
        d.find_element(By.ID, "q").send_keys(Keys.ENTER)
        wait.until(lambda d: "f=avi" in d.current_url)
        check([t for t, _ in results(d)] == ["Harbour at evening"], "only the avi hit is left")
        check(d.find_element(By.CSS_SELECTOR, "input[name=f][value=avi]").is_selected(), "the box stays ticked")
        d.save_screenshot(shot)
        with open(shot, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "screenshot saved to " + shot)

        # Follow the result from the keyboard: Tab on to its Play link, Enter.
        d.find_element(By.ID, "q").click()
        play = results(d)[0][1].find_element(By.CLASS_NAME, "play")
        for _ in range(12):
            if d.switch_to.active_element == play:
                break
            d.switch_to.active_element.send_keys(Keys.TAB)
        check(d.switch_to.active_element == play, "Tab reaches the first hit's Play link")
        check(play.accessible_name == "Play Harbour at evening", "the link names its clip: " + play.accessible_name)
        d.switch_to.active_element.send_keys(Keys.ENTER)
        wait.until(lambda d: "/watch/" in d.current_url)
        check(d.find_element(By.TAG_NAME, "h2").text == "Harbour at evening", "the clip's page opens")
        video = d.find_element(By.TAG_NAME, "video").get_attribute("src")
        download = d.find_element(By.CLASS_NAME, "download").get_attribute("href")
        check(video == base + "/videos/harbour-evening.avi" == download, "player and download address the clip")
        with urllib.request.urlopen(urllib.request.Request(download, headers={"Range": "bytes=0-15"})) as r:
            check(r.status == 206 and r.read() == b"KVS fixture clip", "the download link resumes (range)")

        # Words with symbols and accents, typed as a user would.
        typed_into_search_box(d, wait, base, "cats & DOGS")
        wait.until(lambda d: "q=" in d.current_url)
        check([t for t, _ in results(d)] == ["Cats & Dogs at play"], "cats & DOGS finds its title")
        typed_into_search_box(d, wait, base, "m\u00fcnchen")
        wait.until(lambda d: "q=" in d.current_url)
        check([t for t, _ in results(d)] == ["Stadtrundfahrt M\u00fcnchen"], "an accented word finds its title")
    finally:
        d.quit()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
