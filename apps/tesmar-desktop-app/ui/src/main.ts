import { mount } from "svelte";
import MainView from "./MainView.svelte";
import "./app.css";

mount(MainView, { target: document.getElementById("app")! });
