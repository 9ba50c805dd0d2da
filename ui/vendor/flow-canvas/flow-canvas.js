(()=>{function t(f){let o=document.createElement("div");return o.className="flow-canvas",f.replaceChildren(o),{unmount(){o.remove()}}}window.FlowCanvas={mount:t};})();
