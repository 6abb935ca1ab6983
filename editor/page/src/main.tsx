import { createRoot } from "react-dom/client";
import { FaceplateApp } from "./FaceplateApp";
import "./faceplate.css";

createRoot(document.getElementById("root")!).render(<FaceplateApp />);
