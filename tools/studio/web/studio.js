// The studio page: picks a picture (and maybe a song to hide it in), sends
// them with the options to the studio, and shows what comes back: the
// spectrogram with a playhead that follows the player, the sound and the
// downloads.
"use strict";

const MAX_UPLOAD_BYTES = 32 * 1024 * 1024;  // the studio refuses larger pictures
const MAX_SONG_BYTES = 64 * 1024 * 1024;    // and larger songs

const $ = (id) => document.getElementById(id);
const form = $("options");
const picker = $("picture");
const preview = $("preview");
const modeSelect = $("mode");
const renderButton = $("render");
const errorBox = $("error");
const spectrogram = $("spectrogram");
const sound = $("sound");
const downloadSound = $("download-sound");
const downloadGrid = $("download-grid");
const downloadSpectrogram = $("download-spectrogram");
const playhead = $("playhead");
const plotHolder = $("plot-holder");
const songPicker = $("song");

let picture = null;       // the File picked or dropped; null: the example picture
let song = null;          // the song File the picture is hidden in; null: none
let plot = null;          // the spectrogram's plot area (PNG pixels) and the seconds it shows
let following = false;   // the playhead is moved every frame while the sound plays
let objectUrls = [];      // blob: URLs of the last result, freed on the next
let previewUrl = null;

const MODE_HINTS = {
  img2sound: "Any length and range; levels glide, no clicks.",
  gridwave: "Exactly as img2grid + gridwave: 200 columns, 18.19 s, 312.5 Hz to 10 kHz.",
};
const ROWS_HINTS = {
  img2sound: "Rows: pitch rows; auto is as many as a spectrogram tells apart.",
  gridwave: "Rows: picture rows; auto is img2grid's default.",
};

function showError(message) {
  errorBox.textContent = message;
  errorBox.hidden = !message;
}

// A render failed: nothing of the previous result stays on offer, and the
// message is brought into view (on a phone it is below the fold).
function failRender(message) {
  clearResult();
  showError(message);
  setStatus("");
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  errorBox.scrollIntoView({ behavior: still ? "auto" : "smooth", block: "center" });
}

function clearResult() {
  for (const url of objectUrls) URL.revokeObjectURL(url);
  objectUrls = [];
  sound.pause();
  sound.removeAttribute("src");
  sound.load();
  plot = null;
  plotHolder.hidden = true;
  spectrogram.removeAttribute("src");
  $("placeholder").hidden = false;
  setDownload(downloadSound, null);
  setDownload(downloadSpectrogram, null);
  setDownload(downloadGrid, null);
  downloadGrid.hidden = true;
}

function setStatus(message) {
  $("status").textContent = message;
}

// The picture's name without its folder or extension, safe as a file name.
function baseName() {
  const name = picture ? picture.name : "example.png";
  const stem = name.replace(/\.[^.]*$/, "") || "picture";
  return stem.replace(/[^\w.-]+/g, "_").slice(0, 80);
}

const VIEW_HINT = "Drawn for another viewer, the rows fill its axis (its range and scale; Low, High and Scale follow it).";

// Which controls apply: img2sound's in img2sound mode; Low, High and Scale
// for our own view (other viewers set them); the rate without a song (a
// mix takes the song's).
function updateMode() {
  const mode = modeSelect.value;
  for (const element of document.querySelectorAll(".img2sound-only")) {
    element.classList.toggle("inactive", mode !== "img2sound");
    for (const input of element.querySelectorAll("input, select")) input.disabled = mode !== "img2sound";
    if (element.matches("input, select, fieldset")) element.disabled = mode !== "img2sound";
  }
  const img2sound = mode === "img2sound";
  const ours = $("view").value === "ours";
  for (const id of ["low", "high", "scale"]) {
    $(id).disabled = !img2sound || !ours;
    $(id).closest(".field").classList.toggle("inactive", !img2sound || !ours);
  }
  $("rate").disabled = !img2sound || song !== null;
  $("rate").closest(".field").classList.toggle("inactive", !img2sound || song !== null);
  for (const id of ["at", "level"]) $(id).disabled = !img2sound || song === null;
  $("view-hint").textContent = img2sound && !ours ? VIEW_HINT : "";
  $("mode-hint").textContent = MODE_HINTS[mode];
  $("rows-hint").textContent = ROWS_HINTS[mode];
}

function setSong(file) {
  song = file;
  $("song-clear").hidden = !file;
  $("song-name").textContent = file ? `${file.name} (${formatBytes(file.size)}): Render hides the picture in it.`
                                    : "None: the picture sounds alone. A WAV or FLAC song takes it in.";
  if (!file) songPicker.value = "";
  updateMode();
}

function setPicture(file) {
  picture = file;
  showError("");
  if (previewUrl) URL.revokeObjectURL(previewUrl);
  previewUrl = URL.createObjectURL(file);
  $("preview-missing").hidden = true;
  preview.hidden = false;
  preview.src = previewUrl;
  preview.alt = `The picture to render: ${file.name}`;
  $("picture-name").textContent = `${file.name} (${formatBytes(file.size)})`;
  if (file.size > MAX_UPLOAD_BYTES) showError(`${file.name} is ${formatBytes(file.size)}; the studio takes pictures of at most 32 MB.`);
}

function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function requestQuery() {
  const mode = modeSelect.value;
  const params = new URLSearchParams({ mode, name: picture ? picture.name : "example.png" });
  const add = (key, id) => {
    const value = $(id).value.trim();
    if (value !== "") params.set(key, value);
  };
  if (mode === "img2sound") {
    add("duration", "duration");
    params.set("view", $("view").value);
    if ($("view").value === "ours") {
      add("low", "low");
      add("high", "high");
      params.set("scale", $("scale").value);
    }
    params.set("noise", $("noise").checked ? "1" : "0");
    if (song) {
      params.set("song_bytes", String(song.size));
      params.set("song_name", song.name);
      add("at", "at");
      add("level", "level");
    } else {
      params.set("rate", $("rate").value);
    }
  }
  add("rows", "rows");
  add("db_range", "db-range");
  params.set("invert", $("invert").checked ? "1" : "0");
  params.set("palette", $("palette").value);
  params.set("window", $("window").value);
  return params;
}

function stem(name) {
  return (name.replace(/\.[^.]*$/, "") || "sound").replace(/[^\w.-]+/g, "_").slice(0, 80);
}

// The playhead: a line over the plot area at the player's position, placed
// by the plot area's pixels in the picture scaled to the picture's size on
// the page.
function placePlayhead() {
  if (!plot || plotHolder.hidden || !spectrogram.naturalWidth || !(plot.duration > 0)) {
    playhead.hidden = true;
    return;
  }
  const scale = spectrogram.clientWidth / spectrogram.naturalWidth;
  const share = Math.min(1, Math.max(0, (sound.currentTime - plot.start) / plot.duration));
  playhead.style.left = `${spectrogram.offsetLeft + (plot.x + share * plot.width) * scale}px`;
  playhead.style.top = `${spectrogram.offsetTop + plot.y * scale}px`;
  playhead.style.height = `${plot.height * scale}px`;
  playhead.hidden = false;
  spectrogram.setAttribute("aria-valuenow", sound.currentTime.toFixed(1));
  spectrogram.setAttribute("aria-valuetext", `${sound.currentTime.toFixed(1)} s`);
}

function follow() {
  placePlayhead();
  if (following) requestAnimationFrame(follow);
}

function seek(seconds) {
  if (!plot) return;
  const end = Number.isFinite(sound.duration) ? sound.duration : plot.start + plot.duration;
  sound.currentTime = Math.min(end, Math.max(0, seconds));
  placePlayhead();
}

// A click or tap in the plot area seeks to the moment under it.
function seekAtPointer(event) {
  if (!plot || !spectrogram.naturalWidth) return;
  const box = spectrogram.getBoundingClientRect();
  const scale = spectrogram.naturalWidth / box.width;
  const x = (event.clientX - box.left) * scale, y = (event.clientY - box.top) * scale;
  if (x < plot.x || x > plot.x + plot.width || y < plot.y || y > plot.y + plot.height) return;
  seek(plot.start + ((x - plot.x) / plot.width) * plot.duration);
}

function seekByKey(event) {
  if (!plot) return;
  const step = event.shiftKey ? 5 : 1;
  const moves = {
    ArrowLeft: -step, ArrowDown: -step, ArrowRight: step, ArrowUp: step,
    PageDown: -10, PageUp: 10,
  };
  if (event.key in moves) {
    seek(sound.currentTime + moves[event.key]);
  } else if (event.key === "Home") {
    seek(plot.start);
  } else if (event.key === "End") {
    seek(plot.start + plot.duration);
  } else {
    return;
  }
  event.preventDefault();
}

function blobFromBase64(text, type) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  objectUrls.push(url);
  return url;
}

function setDownload(link, url, fileName) {
  if (url) {
    link.href = url;
    link.download = fileName;
    link.removeAttribute("aria-disabled");
  } else {
    link.removeAttribute("href");
    link.removeAttribute("download");
    link.setAttribute("aria-disabled", "true");
  }
}

function setBusy(busy) {
  renderButton.disabled = busy;
  renderButton.textContent = busy ? "Rendering…" : "Render";
  $("working").hidden = !busy;
  $("stage").setAttribute("aria-busy", String(busy));
}

function showResult(result, mode, songName) {
  clearResult();
  const base = baseName();
  const type = result.sound_type === "flac" ? "flac" : "wav";
  const soundUrl = blobFromBase64(result.sound, `audio/${type}`);
  const pictureUrl = blobFromBase64(result.spectrogram, "image/png");
  plot = result.plot;
  spectrogram.src = pictureUrl;
  spectrogram.alt = `Spectrogram of the sound rendered from ${picture ? picture.name : "the example picture"}`;
  spectrogram.setAttribute("aria-valuemin", plot.start.toFixed(1));
  spectrogram.setAttribute("aria-valuemax", (plot.start + plot.duration).toFixed(1));
  plotHolder.hidden = false;
  $("placeholder").hidden = true;
  sound.src = soundUrl;
  setDownload(downloadSound, soundUrl, songName ? `${base}-in-${stem(songName)}.${type}` : `${base}.${type}`);
  downloadSound.textContent = `Download sound (${type.toUpperCase()})`;
  setDownload(downloadSpectrogram, pictureUrl, `${base}-spectrogram.png`);
  downloadGrid.hidden = !result.grid;
  setDownload(downloadGrid, result.grid ? blobFromBase64(result.grid, "application/octet-stream") : null, `${base}.grid`);
  const seconds = (result.render_ms / 1000).toFixed(2);
  const what = songName ? `hidden in ${songName} · ${result.mix}` : `${result.rows} rows`;
  setStatus(`${mode} · ${what} · ${result.seconds.toFixed(2)} s of sound · rendered in ${seconds} s`);
  placePlayhead();
  // On a narrow screen the result is below the options: bring it into view.
  const stage = $("stage");
  if (stage.getBoundingClientRect().top > window.innerHeight * 0.6) {
    const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    stage.scrollIntoView({ behavior: still ? "auto" : "smooth", block: "start" });
  }
}

async function pictureBody() {
  if (picture) return picture;
  const response = await fetch("/example.png");
  if (!response.ok) throw new Error("the example picture could not be loaded");
  return response.blob();
}

async function render(event) {
  event.preventDefault();
  if (renderButton.disabled) return;
  showError("");
  if (picture && picture.size > MAX_UPLOAD_BYTES) {
    failRender(`${picture.name} is ${formatBytes(picture.size)}; the studio takes pictures of at most 32 MB.`);
    return;
  }
  const mode = modeSelect.value;
  const withSong = mode === "img2sound" ? song : null;
  if (withSong && withSong.size > MAX_SONG_BYTES) {
    failRender(`${withSong.name} is ${formatBytes(withSong.size)}; the studio takes songs of at most 64 MB.`);
    return;
  }
  setBusy(true);
  setStatus("Rendering…");
  try {
    const query = requestQuery();
    const pictureBytes = await pictureBody();
    // With a song, the body is the picture followed by the song (song_bytes of it).
    const body = withSong ? new Blob([pictureBytes, withSong]) : pictureBytes;
    const response = await fetch(`/api/render?${query}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body,
    });
    let result = null;
    try {
      result = await response.json();
    } catch {
      result = null;
    }
    if (!response.ok || !result || result.error) {
      const reason = result && result.error ? result.error : `the studio answered ${response.status} ${response.statusText}`;
      failRender(`Cannot render: ${reason}.`);
      return;
    }
    showResult(result, mode, withSong ? withSong.name : null);
  } catch (error) {
    failRender(`The studio did not answer (${error.message}). Is it still running?`);
  } finally {
    setBusy(false);
  }
}

picker.addEventListener("change", () => {
  if (picker.files.length > 0) setPicture(picker.files[0]);
});

preview.addEventListener("error", () => {
  preview.hidden = true;
  $("preview-missing").hidden = false;
});

// A picture dropped anywhere on the page is taken; the card lights up.
const drop = $("drop").closest(".card");
for (const type of ["dragenter", "dragover"]) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add("dragging");
  });
}
for (const type of ["dragleave", "drop"]) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    if (type === "drop" || event.relatedTarget === null) drop.classList.remove("dragging");
  });
}
document.addEventListener("drop", (event) => {
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (file && /^audio\/|\.(wav|flac)$/i.test(file.type || file.name)) {
    setSong(file);
  } else if (file) {
    setPicture(file);
  }
});

songPicker.addEventListener("change", () => setSong(songPicker.files.length > 0 ? songPicker.files[0] : null));
$("song-clear").addEventListener("click", () => setSong(null));

for (const type of ["timeupdate", "seeked", "loadedmetadata"]) sound.addEventListener(type, placePlayhead);
sound.addEventListener("play", () => {
  if (!following) {
    following = true;
    requestAnimationFrame(follow);
  }
});
for (const type of ["pause", "ended", "emptied"]) sound.addEventListener(type, () => { following = false; placePlayhead(); });
spectrogram.addEventListener("load", placePlayhead);
spectrogram.addEventListener("click", seekAtPointer);
spectrogram.addEventListener("keydown", seekByKey);
window.addEventListener("resize", placePlayhead);

modeSelect.addEventListener("change", updateMode);
$("view").addEventListener("change", updateMode);
form.addEventListener("submit", render);
updateMode();
