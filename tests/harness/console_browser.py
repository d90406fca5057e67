#!/usr/bin/env python3
"""Drives the web console in headless Chromium: index links, the eval form
(a result holding mark-up stays text), the control panel, an editor round
trip, the editor on files whose names need encoding in a link, and the Docs
link of a folder with no exported manual yet. argv[1]: the console's port.
Prints one line per step; exit code 0 when every step passed."""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base = "http://localhost:%s" % sys.argv[1]
options = webdriver.ChromeOptions()
for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
    options.add_argument(arg)
options.binary_location = "/usr/bin/chromium"
service = Service(executable_path="/usr/bin/chromedriver")
driver = webdriver.Chrome(options=options, service=service)
# Generous: a busy machine may take that long to draw a page.
wait = WebDriverWait(driver, 60)


def text_of(element_id):
    return driver.find_element(By.ID, element_id).text


try:
    driver.get(base + "/")
    links = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "ul.links a")]
    print("links:", links)
    assert links == ["Home", "Docs", "Source Code Backup", "Control Panel", "Console", "Logs", "Code"]

    driver.find_element(By.LINK_TEXT, "Console").click()
    code = wait.until(lambda d: d.find_element(By.ID, "code"))
    code.clear()
    code.send_keys("1 + 2")
    driver.find_element(By.ID, "submit").click()
    wait.until(lambda d: text_of("result") == "3")
    print("eval: 3")
    # A result holding mark-up shows its characters and adds no element.
    code.clear()
    code.send_keys('"<b>x</b>"')
    driver.find_element(By.ID, "submit").click()
    wait.until(lambda d: text_of("result") == "<b>x</b>")
    assert not driver.find_elements(By.CSS_SELECTOR, "#result b"), driver.page_source
    print("eval: mark-up shown as text")

    driver.find_element(By.LINK_TEXT, "Control Panel").click()
    wait.until(lambda d: d.find_element(By.XPATH, "//button[text()='Reset']")).click()
    wait.until(lambda d: text_of("status") == "successful")
    print("control panel: successful")

    driver.find_element(By.LINK_TEXT, "Code").click()
    wait.until(lambda d: d.find_element(By.LINK_TEXT, "app/edit_me.rb")).click()
    area = wait.until(lambda d: d.find_element(By.ID, "code"))
    assert "$edited = :before" in area.get_property("value"), area.get_property("value")
    area.clear()
    area.send_keys("$edited = :after # <b>")
    driver.find_element(By.ID, "update").click()
    wait.until(lambda d: text_of("status") == "update successful")
    driver.refresh()
    area = wait.until(lambda d: d.find_element(By.ID, "code"))
    assert area.get_property("value") == "$edited = :after # <b>", area.get_property("value")
    print("editor: round trip")

    # Each link opens the file clicked, and Update writes that file.
    for name, variable in (("app/my file.rb", "$blank"), ("app/a&b.rb", "$amp"), ("app/\u00e9t\u00e9.rb", "$accent")):
        driver.get(base + "/ostrel/code/")
        wait.until(lambda d: d.find_element(By.LINK_TEXT, name)).click()
        wait.until(lambda d: d.find_element(By.TAG_NAME, "h2").text == name)
        area = driver.find_element(By.ID, "code")
        assert area.get_property("value") == variable + " = :before\n", (name, area.get_property("value"))
        area.clear()
        area.send_keys(variable + " = :after")
        driver.find_element(By.ID, "update").click()
        wait.until(lambda d: text_of("status") == "update successful")
        print("editor:", name)

    driver.get(base + "/")
    driver.find_element(By.LINK_TEXT, "Docs").click()
    wait.until(lambda d: d.title == "Quovant ZUB Documentation")
    assert driver.find_elements(By.CSS_SELECTOR, "#table-of-contents a"), driver.page_source[:2000]
    print("docs: the manual")
finally:
    driver.quit()
