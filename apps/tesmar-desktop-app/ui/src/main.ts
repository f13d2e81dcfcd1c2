import { mount } from "svelte";
import MainView from "./MainView.svelte";
import "./app.css";
import "./view.css";

mount(MainView, { target: document.getElementById("app")! });
